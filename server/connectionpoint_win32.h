// One connection point: the sinks of one outgoing interface, in an array where a
// new sink takes the first free position and the cookie is that position + 1.
// Part of its container: its references are the container's.
#pragma once
#include <ocidl.h>

#include <memory>
#include <vector>

#include "server/comobject_win32.h"

class SinkChannel;

class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, REFIID iid);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

  // Invokes dispid on every connected sink in position order with args (already
  // in IDispatch's reverse order); only on serimux's own sinks when one is connected
  // (kRequestSinkName). A failing sink does not stop the walk; its
  // exception information becomes this thread's error information. S_OK when all
  // succeeded (or none is connected), else the last failure. A sink whose client has
  // ended without unadvising is let go of instead; its failure is not counted.
  HRESULT Broadcast(DISPID dispid, VARIANTARG* args, UINT count);

  // Queues dispid(port, text) for every connected sink but serimux's own (which would
  // only ignore its records coming back) and returns at once: each sink is called from a
  // thread of its own, in the order of its events, so a client that stops taking them
  // holds up neither the caller nor the other clients. A sink whose queue is full misses
  // the event; one whose client has ended is let go of. The number of sinks that missed it.
  int Post(DISPID dispid, LONG port, BSTR text);

  // Lets go of every sink (the server is ending).
  void DropAll();

  // Called with true when serimux's first own sink (kRequestSinkName) is advised, with
  // false when its last one goes (unadvised, or found gone).
  void SetRequestSinksHook(void (*hook)(bool any));

 private:
  // Frees position at, as Unadvise does.
  void Drop(size_t at);
  bool AnyRequestSink() const;
  void TellRequestSinks(bool before);

  IConnectionPointContainer* container_;  // not counted: the container owns us
  IID iid_;
  std::vector<IDispatch*> sinks_;         // nullptr: a free position
  std::vector<std::shared_ptr<SinkChannel>> channels_;  // per position, made at Advise
  std::vector<bool> request_sinks_;  // per position: serimux's own sink (kRequestSinkName)
  void (*request_sinks_hook_)(bool any) = nullptr;
};
