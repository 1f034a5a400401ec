#pragma once
// The shared fixture for the window groups: a running session over the fresh store.

#include "session.h"
#include "testsupport.h"

#include <memory>

namespace testing {

class DiaryFixture : public Fixture {
protected:
    // Starts the session the windows take the diary from (session_), over temp_, and opens the
    // diary as start-up does before the first window.
    void start_session()
    {
        session_ = std::make_unique<app::Session>(temp_->settings());
        session_->diary().open();
    }
    // init_fixture with a fresh store, then the session.
    void init_diary(int parts)
    {
        init_fixture(parts | FreshStore);
        start_session();
    }
    // cleanup_fixture() ends the session after the windows and before the store.
    void release_session() override { session_.reset(); }

    std::unique_ptr<app::Session> session_;
};

} // namespace testing
