#include "app/shell/win32/page_documents.hpp"

#include <gtest/gtest.h>

namespace vyre {
namespace {

TEST(PageDocuments, AnAnswerReachesOnlyTheDocumentThatAsked) {
  PageDocuments documents;
  documents.replaced();  // the start page
  const auto first = documents.current();
  EXPECT_TRUE(documents.still_shown(first));

  // Reloaded (F5, or after the renderer ended) while the first page's request still runs: the
  // new page asks again with the same number.
  documents.replaced();
  const auto second = documents.current();
  EXPECT_FALSE(documents.still_shown(first));
  EXPECT_TRUE(documents.still_shown(second));

  // Reloaded twice before an answer comes: neither earlier page gets it.
  documents.replaced();
  EXPECT_FALSE(documents.still_shown(first));
  EXPECT_FALSE(documents.still_shown(second));
  EXPECT_TRUE(documents.still_shown(documents.current()));
}

}  // namespace
}  // namespace vyre
