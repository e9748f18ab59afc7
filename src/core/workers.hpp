#pragma once

#include <cstddef>
#include <functional>

namespace kavlen {

// Calls task(worker, index) once for every index below count, on two threads (worker 0 and 1)
// when there is more than one index. After a failure no further task starts; the failure of the
// lowest index is rethrown once both threads are done.
void for_each_on_two_threads(std::size_t count,
                             const std::function<void(int worker, std::size_t index)> &task);

} // namespace kavlen
