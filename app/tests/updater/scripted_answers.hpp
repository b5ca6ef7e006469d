#pragma once
// Dialog answers from a test's script.

#include <vector>

namespace app_services_test {

// The next scripted answer to a dialog: the first one left, or yes once the script has run out.
inline bool next_answer(std::vector<bool>& answers) {
  if (answers.empty()) return true;
  const bool answer = answers.front();
  answers.erase(answers.begin());
  return answer;
}

}  // namespace app_services_test
