#pragma once
// Reads every record under the services folder for the full listing, removing on the way the
// record files that are corrupt or lie in another service's folder. A blocking call.

#include <filesystem>

#include "error/result.hpp"
#include "reconciler/store/record_cache.hpp"
#include "reconciler/store/store_files.hpp"

namespace corvane::reconciler {

// Fails only when the folder cannot be opened (file-system kind) or an entry cannot be fetched (I/O
// kind); a bad single record is logged and left out.
// A record whose instance (process or served content) `known` holds already is logged at DEBUG, any
// other at INFO: a listing repeated every cycle tells only what changed.
Result<MarkerMap> scan_services_folder(StoreFiles& files, const std::filesystem::path& services_dir,
                                       const MarkerMap* known = nullptr);

}  // namespace corvane::reconciler
