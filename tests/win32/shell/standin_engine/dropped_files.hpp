// The files of a drop, as the page's web message hands them over: each file with its path, and
// the collection of them the message's additional objects are.
// Thread-safety: the window's thread only.
#pragma once

#include <string>
#include <vector>

#include "engine_parts.hpp"

namespace standin {

// A dropped file as the page hands it over: one path, read through ICoreWebView2File's get_Path,
// with every other slot left as refusing_vtable made it.
class DroppedFile final : public Object {
 public:
  explicit DroppedFile(std::wstring path)
      : Object("file", {STANDIN_INTERFACE(ICoreWebView2File)}, &table()), path_(std::move(path)) {}

 private:
  // Each call hands out a fresh copy of the stored path through put_text; the path is fixed once
  // the file is constructed.
  static HRESULT STDMETHODCALLTYPE get_path(void* face, LPWSTR* out) { return put_text(out, self_of<DroppedFile>(face)->path_); }
  static const ICoreWebView2FileVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2FileVtbl>();
      set_slot(v.get_Path, &get_path);
      return v;
    }();
    return vtable;
  }
  std::wstring path_;
};

class Collection final : public Object {
 public:
  explicit Collection(const std::vector<std::wstring>& paths)
      : Object("collection", {STANDIN_INTERFACE(ICoreWebView2ObjectCollectionView)}, &table()) {
    // One DroppedFile per path, in the given order; an empty list gives a count of zero, and a
    // repeated path gives two separate files.
    for (const auto& path : paths) files_.emplace_back(new DroppedFile(path));
  }

 private:
  static HRESULT STDMETHODCALLTYPE get_count(void* face, UINT32* out) {
    return put_value(out, static_cast<UINT32>(self_of<Collection>(face)->files_.size()));
  }
  static HRESULT STDMETHODCALLTYPE value_at(void* face, UINT32 index, IUnknown** out) {
    if (!out) return E_POINTER;
    auto& files = self_of<Collection>(face)->files_;
    // Indices run from 0 to count minus one: with two files, index 2 already gets E_INVALIDARG and
    // leaves out untouched.
    if (index >= files.size()) return E_INVALIDARG;
    *out = files[index]->give<IUnknown>();
    return S_OK;
  }
  static const ICoreWebView2ObjectCollectionViewVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2ObjectCollectionViewVtbl>();
      set_slot(v.get_Count, &get_count);
      set_slot(v.GetValueAtIndex, &value_at);
      return v;
    }();
    return vtable;
  }
  std::vector<Held<DroppedFile>> files_;
};

}  // namespace standin
