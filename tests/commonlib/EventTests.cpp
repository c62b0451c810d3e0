// The event-callback registry: firing with and without attached callbacks, list order,
// attaching and detaching, and the record of an event that has no entry.
#include "commonlib/VelmoraEvent.h"
#include "tests/support/RecordingLogDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmoralib::CVelmoraEvent;

namespace {

// What the callbacks heard, in order: callback name and argument.
std::vector<std::pair<char, int>> g_heard;

void HearA(int argument) { g_heard.emplace_back('A', argument); }
void HearB(int argument) { g_heard.emplace_back('B', argument); }
void HearC(int argument) { g_heard.emplace_back('C', argument); }

using Heard = std::vector<std::pair<char, int>>;

class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal_ = rallix_test::CaptureGlobalLog();
        g_heard.clear();
    }
    std::shared_ptr<rallix_test::LogJournal> journal_;
};

// The count that "evMap.size=" shows in the record of an event without entry.
unsigned MapSizeShownFor(const std::vector<rallix_test::LogJournal::Entry>& records) {
    if (records.empty()) return ~0u;
    const std::wstring& text = records.back().text;
    size_t at = text.find(L"evMap.size=");
    return at == std::wstring::npos ? ~0u : static_cast<unsigned>(std::stoul(text.substr(at + 11)));
}

TEST_F(EventTest, EventWithoutEntryCallsNothingAndWritesOneRecord) {
    CVelmoraEvent::Fire(7001);
    auto records = journal_->Writes();
    ASSERT_EQ(records.size(), 1u);
    const std::wstring& text = records[0].text;
    // The header's name as the source file is the record's content, kept on purpose.
    EXPECT_NE(text.find(L"\t[E] VelmoraEvent.h:"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"(CVelmoraEvent::GetEventCallBacks)"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L":\t[VelmoraEvent] event has not attach, event=7001, evMap.size="), std::wstring::npos)
        << text;
    EXPECT_TRUE(g_heard.empty());

    // The count follows the entries that attaching makes.
    const unsigned before = MapSizeShownFor(records);
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7002, HearA));
    journal_->Clear();
    CVelmoraEvent::Fire(7001);
    records = journal_->Writes();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(MapSizeShownFor(records), before + 1);
}

TEST_F(EventTest, NoEntryRecordShowsNumbersAsUnsigned) {
    {
        velmoralib::Lock guard(CVelmoraEvent::GetEventLock());
        EXPECT_EQ(CVelmoraEvent::GetEventCallBacks(-1), nullptr);
    }
    const auto records = journal_->Writes();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find(L"event=4294967295, evMap.size="), std::wstring::npos) << records[0].text;
}

TEST_F(EventTest, CallbacksRunInListOrderOnceEachWithZero) {
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7010, HearB));
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7010, HearA));
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7010, HearC));
    // A second attachment of the same callback is refused, so it still runs once.
    EXPECT_FALSE(CVelmoraEvent::AttachEventCallBack(7010, HearA));
    EXPECT_FALSE(CVelmoraEvent::AttachEventCallBack(7010, nullptr));

    CVelmoraEvent::Fire(7010);
    EXPECT_EQ(g_heard, (Heard{{'B', 0}, {'A', 0}, {'C', 0}}));
    EXPECT_TRUE(journal_->Writes().empty());
}

TEST_F(EventTest, DetachedCallbackIsNoLongerCalled) {
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7020, HearA));
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7020, HearB));
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7020, HearC));
    EXPECT_TRUE(CVelmoraEvent::DetachEventCallBack(7020, HearB));
    EXPECT_FALSE(CVelmoraEvent::DetachEventCallBack(7020, HearB));
    EXPECT_FALSE(CVelmoraEvent::DetachEventCallBack(7021, HearA));  // no such entry

    CVelmoraEvent::Fire(7020);
    EXPECT_EQ(g_heard, (Heard{{'A', 0}, {'C', 0}}));
}

TEST_F(EventTest, EmptyListCallsNothingAndWritesNoRecord) {
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7030, HearA));
    ASSERT_TRUE(CVelmoraEvent::DetachEventCallBack(7030, HearA));
    {
        velmoralib::Lock guard(CVelmoraEvent::GetEventLock());
        const velmoralib::EventCallBackList* list = CVelmoraEvent::GetEventCallBacks(7030);
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->empty());
    }
    CVelmoraEvent::Fire(7030);
    EXPECT_TRUE(g_heard.empty());
    EXPECT_TRUE(journal_->Writes().empty());
}

// The event lock is recursive: a callback may fire another event on the same thread.
void FireNested(int argument) {
    g_heard.emplace_back('N', argument);
    CVelmoraEvent::Fire(7041);
}

TEST_F(EventTest, CallbackMayFireAnotherEvent) {
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7040, FireNested));
    ASSERT_TRUE(CVelmoraEvent::AttachEventCallBack(7041, HearA));
    CVelmoraEvent::Fire(7040);
    EXPECT_EQ(g_heard, (Heard{{'N', 0}, {'A', 0}}));
}

}  // namespace
