#pragma once
// The display form of an HTTP status: its code and standard reason phrase ("404 Not Found").

#include <string>

namespace corvane::downloader {

// A code without a registered phrase reads "<code> <unknown status code>".
std::string http_status_text(long code);

}  // namespace corvane::downloader
