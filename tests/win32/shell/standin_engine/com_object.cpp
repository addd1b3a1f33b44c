/*
 * Implements the bookkeeping behind each Object: it enters the live set when built and leaves it
 * when destroyed, deletes itself when its count reaches zero, and answers QueryInterface from its
 * own list of interface names, which the current Scenario can thin. The free functions placed in
 * each vtable's first three slots recover the Object from the face and forward to it.
 */
#include "com_object.hpp"

#include "standin.hpp"

namespace standin {

Object::Object(const char* kind, std::vector<InterfaceName> interfaces, const void* vtable)
    : face_{vtable, this}, kind_(kind), interfaces_(std::move(interfaces)) {
  live().insert(this);
}

Object::~Object() { live().erase(this); }

std::set<Object*>& Object::live() {
  static auto* objects = new std::set<Object*>;  // read at the process's end, so never destroyed
  return *objects;
}

ULONG Object::release() {
  const ULONG left = --references_;
  // The object is gone after this, which is why the count is returned from a local rather than
  // read from the member.
  if (left == 0) delete this;
  return left;
}

HRESULT Object::query(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = give<void>();
    return S_OK;
  }
  for (const auto& known : interfaces_) {
    if (!IsEqualIID(iid, known.iid)) continue;
    // A listed interface the scenario marks as lacking is refused as if it were never listed.
    if (Scenario::get().lacks(known.name)) return E_NOINTERFACE;
    *out = give<void>();
    return S_OK;
  }
  return E_NOINTERFACE;
}

void log_refusal(void* face, std::size_t slot) {
  log(std::string("refused ") + self_of<Object>(face)->kind() + " slot " + std::to_string(slot));
}

HRESULT STDMETHODCALLTYPE query_interface(void* face, REFIID iid, void** out) {
  return self_of<Object>(face)->query(iid, out);
}

ULONG STDMETHODCALLTYPE add_ref(void* face) { return self_of<Object>(face)->add_ref(); }

ULONG STDMETHODCALLTYPE release(void* face) { return self_of<Object>(face)->release(); }

}  // namespace standin
