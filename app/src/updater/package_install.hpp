#pragma once
// Puts a downloaded update package in place of the installed application: verified first, unpacked
// into a fresh folder beside the application, then swapped in with one rename. Any failure leaves
// the installed application as it was. One install runs at a time in the process.

#include <filesystem>

#include <tl/expected.hpp>

#include "updater/minisign.hpp"
#include "updater/updater_settings.hpp"

namespace app_lib::updater {

// `package` lies in `work_folder`, a folder beside the application that the caller removes
// afterwards (it then holds the unpacked package or the replaced application).
tl::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                const std::filesystem::path& work_folder,
                                                const MinisignPublicKey& key, const MinisignSignature& signature,
                                                const UpdaterSettings& settings);

}  // namespace app_lib::updater
