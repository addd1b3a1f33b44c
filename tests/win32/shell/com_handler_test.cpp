/*
 * Checks that make_handler, given an interface ID and a lambda, gives a handler whose Invoke runs
 * the lambda and returns its result, which answers IUnknown but refuses the two other interfaces
 * tried, and which destroys the lambda's captures only when the last reference to it is released.
 */
#include "app/shell/win32/com_handler.hpp"

#include <gtest/gtest.h>

#include "WebView2.h"

namespace vyre::win32 {
namespace {

TEST(ComHandler, CountsReferencesAnswersItsInterfacesAndInvokesTheBody) {
  int calls = 0;
  HRESULT seen = S_OK;
  bool destroyed = false;
  struct Witness {
    bool* flag;
    ~Witness() { *flag = true; }
  };
  auto witness = std::make_shared<Witness>(&destroyed);
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&calls, &seen, witness](HRESULT result, ICoreWebView2Environment* environment) {
        ++calls;
        seen = result;
        return environment ? E_UNEXPECTED : S_OK;
      });
  // Drops the test's own copy so the lambda's capture is the only owner left; destroyed can then
  // flip only when the handler frees the lambda.
  witness.reset();
  ASSERT_TRUE(handler);

  // A null environment makes the body return S_OK, which Invoke hands back unchanged.
  EXPECT_EQ(handler->Invoke(E_ACCESSDENIED, nullptr), S_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, E_ACCESSDENIED);

  // The engine keeps its own reference while the call is pending.
  auto as_unknown = handler.query<IUnknown>(IID_IUnknown);
  ASSERT_TRUE(as_unknown);
  auto other = handler.query<ICoreWebView2Environment>(IID_ICoreWebView2Environment);
  EXPECT_FALSE(other);
  IUnknown* raw = nullptr;
  EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventHandler,
                                    reinterpret_cast<void**>(&raw)),
            E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);

  handler.reset();
  EXPECT_FALSE(destroyed);  // as_unknown still holds it
  as_unknown.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace vyre::win32
