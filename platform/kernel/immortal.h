// A static object that is never destroyed. Threads may run on while the process exits (a
// program's other threads, the desktop's reader, the work that it hands them), and the static
// destructors would pull their state from under them; the process's end frees it all anyway.
#pragma once

#include <new>
#include <utility>

namespace pm {

template <class T> class Immortal {
public:
    template <class... Args> explicit Immortal(Args&&... args) { ::new (storage_) T(std::forward<Args>(args)...); }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace pm
