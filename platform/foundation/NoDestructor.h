// pf::NoDestructor<T> — holds a T that is made in place and never destroyed.
//
// Every object of static storage in the system's own code is trivially
// destructible or held this way: exit() runs static destructors while
// threads that could not be stopped in time (a page's endless script, a
// network load, a busy pool worker) may still use the object, and a table
// destroyed under them is a use after free. Clang's -Wexit-time-destructors
// (an error in the clang build that carries the thread-safety analysis)
// finds any static that would be destroyed.
//
//   const std::string& name() {
//     static const pf::NoDestructor<std::string> kName("brenoxa");
//     return *kName;
//   }
//
// The object lives in the holder's own storage (no heap), so LeakSanitizer
// sees what it holds as reachable. Threads: as T; making a function-local
// one is thread-safe as any static initialisation is.
#pragma once

#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace pf {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // For braced lists (`NoDestructor<std::vector<int>> v({1, 2})`).
  template <class U>
  explicit NoDestructor(std::initializer_list<U> list) {
    new (storage_) T(list);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Trivial on purpose: the object is never destroyed.
  ~NoDestructor() = default;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace pf

// Around a thread_local whose destructor runs as its own thread ends (for the
// main thread, inside exit()): only that thread reaches it, so the rule above
// does not hold it, and a holder that is never destroyed would leak it with
// every thread that ends.
#if defined(__clang__)
#define PF_THREAD_EXIT_DESTRUCTOR_BEGIN \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wexit-time-destructors\"")
#define PF_THREAD_EXIT_DESTRUCTOR_END _Pragma("clang diagnostic pop")
#else
#define PF_THREAD_EXIT_DESTRUCTOR_BEGIN
#define PF_THREAD_EXIT_DESTRUCTOR_END
#endif
