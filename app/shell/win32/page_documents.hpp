// The documents the web view shows one after another (a reload, by the user or after a renderer
// ended, starts a new one; the renderer's or the browser's exit ends the one shown at once), so
// that an answer, or a box asked for, reaches only the document that asked: each document numbers
// its requests anew, and an answer meant for a replaced document could otherwise settle the new
// document's request of the same number. Events go to whichever document is current.
// Thread-safety: main thread only (the engine's callbacks and the queue's tasks).
#pragma once

#include <cstdint>

namespace vyre {

class PageDocuments {
 public:
  using Document = std::uint64_t;

  // The document shown now, kept with each of its requests.
  Document current() const { return current_; }

  // The current document is gone: a new one's content starts loading, or its renderer or
  // browser exited (the next document to load is a new one either way).
  void replaced() { ++current_; }

  // Whether an answer for `asker` may go to the page: only while that document is shown.
  bool still_shown(Document asker) const { return asker == current_; }

 private:
  Document current_ = 0;
};

}  // namespace vyre
