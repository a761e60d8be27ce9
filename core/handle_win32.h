// An owned Win32 handle: closed once, when its owner lets go of it.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <utility>

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return h_; }
  // Both null and INVALID_HANDLE_VALUE mean "none": Win32 answers failures with either.
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// An owned resource of another kind than a kernel handle. Traits says which values
// hold one (Valid) and how it is given back (Free).
template <typename T, typename Traits>
class UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(T v) : v_(v) {}
  ~UniqueResource() { reset(); }
  UniqueResource(UniqueResource&& other) noexcept : v_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  T get() const { return v_; }
  explicit operator bool() const { return Traits::Valid(v_); }
  T release() { return std::exchange(v_, T()); }
  void reset(T v = T()) {
    if (*this) Traits::Free(v_);
    v_ = v;
  }
  // For a call that hands the resource back through a pointer (RegOpenKeyEx and the like).
  T* Put() {
    reset();
    return &v_;
  }

 private:
  T v_ = T();
};

struct RegKeyTraits {
  // SetupDiOpenDevRegKey answers a failure with INVALID_HANDLE_VALUE.
  static bool Valid(HKEY k) { return k && k != INVALID_HANDLE_VALUE; }
  static void Free(HKEY k) { RegCloseKey(k); }
};
struct ModuleTraits {
  static bool Valid(HMODULE m) { return m != nullptr; }
  static void Free(HMODULE m) { FreeLibrary(m); }
};
struct GdiObjectTraits {
  static bool Valid(HGDIOBJ o) { return o != nullptr; }
  static void Free(HGDIOBJ o) { DeleteObject(o); }
};
struct LocalMemTraits {
  static bool Valid(const void* p) { return p != nullptr; }
  static void Free(const void* p) { LocalFree(const_cast<void*>(p)); }
};
struct CoTaskMemTraits {
  static bool Valid(const void* p) { return p != nullptr; }
  static void Free(const void* p) { CoTaskMemFree(const_cast<void*>(p)); }
};

using UniqueRegKey = UniqueResource<HKEY, RegKeyTraits>;
// A library loaded with LoadLibrary: freed once.
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;
// A pen, brush, bitmap... of the caller's own making: deleted once.
template <typename T>
using UniqueGdiObject = UniqueResource<T, GdiObjectTraits>;
// Memory a call allocated with LocalAlloc for us (FormatMessage's buffer).
template <typename T>
using UniqueLocalMem = UniqueResource<T, LocalMemTraits>;
// Memory a call allocated with CoTaskMemAlloc for us (a shell item list).
template <typename T>
using UniqueCoTaskMem = UniqueResource<T, CoTaskMemTraits>;
