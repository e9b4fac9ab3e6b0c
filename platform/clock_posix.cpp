/*
 * The POSIX localTime, through the thread-safe localtime_r.
 */
#include <ctime>

namespace zv::platform {
bool localTime(std::time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }
}  // namespace zv::platform
