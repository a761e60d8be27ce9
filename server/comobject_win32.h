// The COM plumbing of serimuxsrv, written once: reference counting and an owning
// interface pointer. Every reference counts as server activity.
#pragma once
#include <windows.h>
#include <ole2.h>

#include <utility>

// Server activity: object references and IClassFactory::LockServer. The count
// falling to zero starts the shutdown monitor's wait.
LONG ServerLock();
LONG ServerUnlock();
LONG ServerLockCount();
void SetServerIdleHandler(void (*on_idle)());

// Reference counting for a class implementing Interfaces; the one AddRef/Release
// overrides those of every interface. FinalRelease deletes unless the object
// lives elsewhere (the module-owned singleton).
template <class... Interfaces>
class RefCounted : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override {
    ServerLock();
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) FinalRelease();
    ServerUnlock();
    return static_cast<ULONG>(left);
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  virtual void FinalRelease() { delete this; }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  LONG refs_ = 0;
};

// An interface pointer that releases itself.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** Put() {  // for out-parameters
    Reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A call failed because the other side is a proxy whose process has ended (or cut the
// connection) without letting go: a crashed or killed client. Every later call to it
// would fail the same way.
bool PeerIsGone(HRESULT hr);

// The process's global interface table, through which an interface pointer is handed to
// another thread; a reference the caller releases, null on failure.
IGlobalInterfaceTable* GlobalInterfaceTable();

// The type library embedded in serimuxsrv.exe (TYPELIB 1); the registered one
// when this code runs inside another program.
HRESULT LoadServerTypeLib(ITypeLib** lib);

// An owned BSTR: freed once, by its owner. serimux's automation link uses it too.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR s) : s_(s) {}
  // A copy of text, embedded zeros and all; a null text stays null.
  static Bstr CopyOf(BSTR text) { return Bstr(text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr); }
  ~Bstr() { SysFreeString(s_); }
  Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) {
      SysFreeString(s_);
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }
  // Hands the text to a caller that frees it (an [out] argument).
  BSTR release() { return std::exchange(s_, nullptr); }
  // For an [in, out] argument: the callee may replace the text (freeing what it
  // replaces); what it leaves is freed here.
  BSTR* InOut() { return &s_; }

 private:
  BSTR s_ = nullptr;
};

// The texts an Invoke may fill into its EXCEPINFO, freed however the call went.
struct OwnedExcepInfo : EXCEPINFO {
  OwnedExcepInfo() : EXCEPINFO{} {}
  ~OwnedExcepInfo() {
    SysFreeString(bstrSource);
    SysFreeString(bstrDescription);
    SysFreeString(bstrHelpFile);
  }
  OwnedExcepInfo(const OwnedExcepInfo&) = delete;
  OwnedExcepInfo& operator=(const OwnedExcepInfo&) = delete;
};
