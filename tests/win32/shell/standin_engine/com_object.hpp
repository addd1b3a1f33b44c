// The stand-in engine's COM objects: an object hands out one face (a pointer to its vtable, as
// the C form of the SDK's interfaces lays it out), answers QueryInterface for its interface
// family, and counts apart the references the stand-in holds itself, so what the program still
// holds at its end can be told. Every vtable slot the stand-in does not implement is a one-line
// refusal (E_NOTIMPL) that names the interface and the slot in the log.
// Thread-safety: the objects are used on the window's thread only, as the engine's are.
#pragma once

#ifndef CINTERFACE
#define CINTERFACE
#endif
#include <windows.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "WebView2.h"

namespace standin {

class Object;

// What the program holds: the vtable pointer, then the way back to the object.
struct Face {
  const void* vtable;
  Object* self;
};

struct InterfaceName {
  const char* name;
  IID iid;
};
#define STANDIN_INTERFACE(name) ::standin::InterfaceName{#name, IID_##name}

class Object {
 public:
  Object(const char* kind, std::vector<InterfaceName> interfaces, const void* vtable);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The pointer to hand out; `give` also counts a reference for the receiver.
  void* face() { return &face_; }
  template <typename Interface>
  Interface* give() {
    add_ref();
    return reinterpret_cast<Interface*>(&face_);
  }
  ULONG add_ref() { return ++references_; }
  ULONG release();
  HRESULT query(REFIID iid, void** out);
  const char* kind() const { return kind_; }

  // References held by the stand-in itself (see Held).
  void hold() {
    ++held_;
    add_ref();
  }
  void unhold() {
    --held_;
    release();
  }
  long held_by_others() const { return static_cast<long>(references_) - held_; }

  // Every object alive now.
  static std::set<Object*>& live();

 private:
  Face face_;
  const char* kind_;
  std::vector<InterfaceName> interfaces_;
  ULONG references_ = 0;
  long held_ = 0;
};

// A reference the stand-in holds itself.
template <typename T>
class Held {
 public:
  Held() = default;
  explicit Held(T* object) : object_(object) {
    if (object_) object_->hold();
  }
  Held(const Held& other) : Held(other.object_) {}
  Held(Held&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Held& operator=(Held other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Held() { reset(); }
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->unhold();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

template <typename T>
T* self_of(void* face) {
  return static_cast<T*>(static_cast<Face*>(face)->self);
}

// A COM pointer of the program's (handlers, streams): AddRef on copy, Release on destruction.
class Unknown {
 public:
  Unknown() = default;
  explicit Unknown(void* p) : p_(static_cast<IUnknown*>(p)) {
    if (p_) p_->lpVtbl->AddRef(p_);
  }
  Unknown(const Unknown& other) : Unknown(other.p_) {}
  Unknown(Unknown&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Unknown& operator=(Unknown other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Unknown() { reset(); }
  void reset() {
    if (IUnknown* p = std::exchange(p_, nullptr)) p->lpVtbl->Release(p);
  }
  template <typename Interface>
  Interface* as() const {
    return reinterpret_cast<Interface*>(p_);
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  IUnknown* p_ = nullptr;
};

// --- vtables --------------------------------------------------------------------------------

inline constexpr std::size_t MAX_SLOTS = 192;

void log_refusal(void* face, std::size_t slot);

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE refuse(void* face) {
  log_refusal(face, Slot);
  return E_NOTIMPL;
}

template <std::size_t... Slots>
constexpr std::array<void*, MAX_SLOTS> refusal_table(std::index_sequence<Slots...>) {
  return {reinterpret_cast<void*>(&refuse<Slots>)...};
}

HRESULT STDMETHODCALLTYPE query_interface(void* face, REFIID iid, void** out);
ULONG STDMETHODCALLTYPE add_ref(void* face);
ULONG STDMETHODCALLTYPE release(void* face);

template <typename F>
struct SlotSignature;
template <typename R, typename This, typename... Args>
struct SlotSignature<R (*)(This, Args...)> {
  using rest = std::tuple<R, Args...>;
};

// Puts an implementation taking the face as `void*` into a slot whose other parameters and
// result it must match exactly.
template <typename Slot, typename R, typename... Args>
void set_slot(Slot& slot, R(STDMETHODCALLTYPE* implementation)(void*, Args...)) {
  static_assert(std::is_same_v<typename SlotSignature<Slot>::rest, std::tuple<R, Args...>>,
                "the implementation does not match the slot");
  slot = reinterpret_cast<Slot>(reinterpret_cast<void*>(implementation));
}

// For the slots of one shape whose interface parameters differ only in type (event handlers).
template <typename Slot, typename Implementation>
void set_slot_unchecked(Slot& slot, Implementation implementation) {
  slot = reinterpret_cast<Slot>(reinterpret_cast<void*>(implementation));
}

// A vtable whose every slot refuses, but for IUnknown's three.
template <typename Vtbl>
Vtbl refusing_vtable() {
  constexpr std::size_t slots = sizeof(Vtbl) / sizeof(void*);
  static_assert(slots <= MAX_SLOTS && sizeof(Vtbl) % sizeof(void*) == 0);
  static const std::array<void*, MAX_SLOTS> refusals = refusal_table(std::make_index_sequence<MAX_SLOTS>());
  Vtbl vtable;
  std::memcpy(&vtable, refusals.data(), sizeof(Vtbl));
  set_slot_unchecked(vtable.QueryInterface, &query_interface);
  set_slot_unchecked(vtable.AddRef, &add_ref);
  set_slot_unchecked(vtable.Release, &release);
  return vtable;
}

}  // namespace standin
