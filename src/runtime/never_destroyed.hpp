// A process-wide object that is made on first use and never destroyed. Threads that
// outlive static destruction (the log writer flushing at exit, scheduler work and
// executions still ending while the process shuts down) may use it to the last: a
// destroyed mutex or registry under them would be undefined behaviour. Declared as
//   static runtime::NeverDestroyed<Registry> registry;  return *registry;
#pragma once

#include <new>
#include <utility>

namespace vexorant::runtime {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  // Trivially destructible on purpose: the object in the storage is never ended.
  ~NeverDestroyed() = default;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vexorant::runtime
