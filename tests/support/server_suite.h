// A GoogleTest fixture whose private servers (tests/support/testenv.py) start once for the whole
// test suite and stop after its last test. Starting them takes seconds, so the tests of a suite
// share them; each test gets its own mailboxes by its own user names.
//
//   class MyMailTest : public ServerSuite<MyMailTest> {
//   public: // read by ServerSuite
//       static QStringList serverArguments() { return {"--mail", "--user", "a@b.test=secret"}; }
//   };
//   TEST_F(MyMailTest, Something) { ... env_->pop3sPort() ... }
//
// A start that failed fails every test of the suite with the harness's reason (a failure in
// SetUpTestSuite alone would not name a test). Before each test the servers' test CA becomes the
// only trust anchor. A parameterised suite passes ::testing::TestWithParam<T> as Base.
#pragma once

#include "test_env.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace vantrel {

template <class Derived, class Base = ::testing::Test> class ServerSuite : public Base {
public:
    static void SetUpTestSuite() {
        env_ = new TestEnv;
        QString error;
        if (!env_->start(Derived::serverArguments(), &error))
            startError_ =
                new QString(error.isEmpty() ? QStringLiteral("testenv.py did not start") : error);
    }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
        delete startError_;
        startError_ = nullptr;
    }

protected:
    void SetUp() override {
        ASSERT_EQ(startError_, nullptr) << startError_->toStdString();
        TestEnv::trustOnly(env_->caFile());
    }

    static inline TestEnv* env_ = nullptr;
    static inline QString* startError_ = nullptr;
};

} // namespace vantrel
