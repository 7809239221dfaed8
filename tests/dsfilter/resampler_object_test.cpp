// The filter object: creation, identity, settings, page listing and pin creation.
#include "resampler_test_support.h"

#include <gtest/gtest.h>


using namespace filter_test;

namespace {

class ResamplerObject : public ::testing::Test {
protected:
    // The fixture's member outlives the locals of a test body, so filters and interface pointers
    // held there are gone before it is destroyed.
    ComScope com;
};

TEST_F(ResamplerObject, CreateInstanceLeavesTheCallersResultAloneOnSuccess) {
    // A marker that differs from S_OK and the usual error codes, so finding it unchanged shows
    // that nothing was written on success.
    HRESULT hr = static_cast<HRESULT>(0x12345678);
    CUnknown* object = Resampler::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(hr, static_cast<HRESULT>(0x12345678));
    // Takes over the object: its constructor obtains the reference that its destructor later
    // releases, so the test deletes nothing itself.
    FilterUnderTest filter(object);
    EXPECT_EQ(filter->output_buffer_size(), 153600);
}

TEST_F(ResamplerObject, ClassIdIsTheFiltersOwn) {
    FilterUnderTest filter;
    CLSID clsid = {};
    ASSERT_EQ(filter.base_filter()->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TarveloResampler));
}

TEST_F(ResamplerObject, NewFilterHasRegulationOff) {
    FilterUnderTest filter;
    // 7 is neither TRUE nor FALSE, so reading FALSE afterwards proves that GetSetting wrote the
    // value.
    BOOL value = 7;
    EXPECT_EQ(filter->GetSetting(SONREL_SETTING_PTS_REGULATION, &value), S_OK);
    EXPECT_EQ(value, FALSE);
}

struct SettingCase {
    DWORD id;
    BOOL value;
    HRESULT expected_result;
    BOOL expected_stored;  // what GetSetting(1) reports afterwards, from a start of TRUE
};

class SettingTable : public ResamplerObject, public ::testing::WithParamInterface<SettingCase> {};

// The setting starts as TRUE so that a wrongly stored value would show. For {4, 0} the call must
// return E_INVALIDARG and the later read must still give TRUE; had the 0 been stored, it would
// give FALSE.
TEST_P(SettingTable, SetSettingStoresOnlyIdOneAsABoolean) {
    const SettingCase& c = GetParam();
    FilterUnderTest filter;
    ASSERT_EQ(filter->SetSetting(1, TRUE), S_OK);
    EXPECT_EQ(filter->SetSetting(c.id, c.value), c.expected_result);
    BOOL stored = 99;
    ASSERT_EQ(filter->GetSetting(1, &stored), S_OK);
    EXPECT_EQ(stored, c.expected_stored);
}

// 5 and -1 must both read back as TRUE, which is 1, so the stored value is normalised and not
// copied. 0xFFFFFFFF is the largest DWORD and checks that it is not taken for a valid id.
INSTANTIATE_TEST_SUITE_P(Ids, SettingTable,
                         ::testing::Values(SettingCase{1, 5, S_OK, TRUE}, SettingCase{1, -1, S_OK, TRUE},
                                           SettingCase{1, 0, S_OK, FALSE}, SettingCase{0, 0, E_INVALIDARG, TRUE},
                                           SettingCase{4, 0, E_INVALIDARG, TRUE},
                                           SettingCase{0xFFFFFFFF, 0, E_INVALIDARG, TRUE}));

// Id 4 is invalid in both calls that use it, yet with a null pointer the result is E_POINTER: the
// pointer check must win. The last call shows that a rejected id leaves the caller's 3 untouched.
TEST_F(ResamplerObject, GetSettingChecksThePointerBeforeTheId) {
    FilterUnderTest filter;
    EXPECT_EQ(filter->GetSetting(4, nullptr), E_POINTER);
    EXPECT_EQ(filter->GetSetting(1, nullptr), E_POINTER);
    BOOL value = 3;
    EXPECT_EQ(filter->GetSetting(4, &value), E_INVALIDARG);
    EXPECT_EQ(value, 3);
}

// Writes through the queried interface and reads back through the class, which shows that both
// reach the same stored setting.
TEST_F(ResamplerObject, SettingsAreReachedThroughTheInterfaceId) {
    FilterUnderTest filter;
    ISonrelSetting* setting = nullptr;
    ASSERT_EQ(filter.base_filter()->QueryInterface(IID_ISonrelSetting, reinterpret_cast<void**>(&setting)), S_OK);
    EXPECT_EQ(setting->SetSetting(1, TRUE), S_OK);
    BOOL value = FALSE;
    EXPECT_EQ(filter->GetSetting(1, &value), S_OK);
    EXPECT_EQ(value, TRUE);
    setting->Release();
}

TEST_F(ResamplerObject, GetPagesNamesOutputFormatThenQuality) {
    FilterUnderTest filter;
    EXPECT_EQ(filter->GetPages(nullptr), E_POINTER);
    CAUUID pages = {};
    ASSERT_EQ(filter->GetPages(&pages), S_OK);
    // These two assertions stop the test before it indexes an array that is too short or absent.
    ASSERT_EQ(pages.cElems, 2u);
    ASSERT_NE(pages.pElems, nullptr);
    EXPECT_TRUE(IsEqualGUID(pages.pElems[0], CLSID_TarveloResamplerPropertyPage));
    EXPECT_TRUE(IsEqualGUID(pages.pElems[1], CLSID_TarveloResamplerQualityPage));
    // The array comes from the COM task allocator and belongs to the caller after success.
    CoTaskMemFree(pages.pElems);
}

// A filter whose task allocations fail, as they do when memory runs out.
class TaskMemoryLessResampler : public Resampler {
public:
    TaskMemoryLessResampler() : Resampler(nullptr) {}

protected:
    // Returns null for whatever size is asked, which drives GetPages into its out-of-memory path
    // without exhausting real memory.
    void* allocate_task_memory(SIZE_T) override { return nullptr; }
};

TEST_F(ResamplerObject, GetPagesWithoutMemoryReportsNoPages) {
    FilterUnderTest filter(new TaskMemoryLessResampler());
    // Starts with a false count and pointer, so the zeros expected below can only come from
    // GetPages. The address is compared but never dereferenced or freed.
    CAUUID pages = {7, reinterpret_cast<GUID*>(0x1)};
    EXPECT_EQ(filter->GetPages(&pages), E_OUTOFMEMORY);
    EXPECT_EQ(pages.cElems, 0u) << "a count without an array";
    EXPECT_EQ(pages.pElems, nullptr);
}

// COM requires that a query for IUnknown gives the same pointer from whichever interface it
// starts. Each round goes from the identity to another interface and back, then releases both
// references it gained.
TEST_F(ResamplerObject, EveryInterfaceLeadsBackToOneIdentity) {
    FilterUnderTest filter;
    IUnknown* identity = nullptr;
    ASSERT_EQ(filter.base_filter()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    const IID interfaces[] = {IID_ISonrelSetting, IID_ISpecifyPropertyPages, IID_IBaseFilter, IID_IMediaFilter,
                              IID_IPersist};
    for (const IID& iid : interfaces) {
        IUnknown* through = nullptr;
        ASSERT_EQ(identity->QueryInterface(iid, reinterpret_cast<void**>(&through)), S_OK);
        IUnknown* back = nullptr;
        ASSERT_EQ(through->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, identity);
        back->Release();
        through->Release();
    }
    // The non-null start shows that a failed query also clears the pointer. IAMStreamConfig is
    // offered by the output pin, so the filter itself must refuse it.
    IUnknown* none = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(identity->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    identity->Release();
}

TEST_F(ResamplerObject, FirstGetPinCreatesBothPinsOutputFirst) {
    FilterUnderTest filter;
    CBasePin* input = filter->GetPin(0);
    ASSERT_NE(input, nullptr);
    CBasePin* output = filter->GetPin(1);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(input->Direction(), PINDIR_INPUT);
    EXPECT_EQ(output->Direction(), PINDIR_OUTPUT);
    EXPECT_STREQ(input->Name(), L"Resampler Input Pin");
    EXPECT_STREQ(output->Name(), L"Resampler Output Pin");
    // Asking again must hand back the same objects, so pins are created once and kept. 2 and -1
    // lie just outside the valid positions 0 and 1.
    EXPECT_EQ(filter->GetPin(0), input);
    EXPECT_EQ(filter->GetPin(1), output);
    EXPECT_EQ(filter->GetPin(2), nullptr);
    EXPECT_EQ(filter->GetPin(-1), nullptr);
    EXPECT_EQ(filter->GetPinCount(), 2);
}

// Checks the round trip: the name that finds a pin is also the one it reports. FindPin returns a
// counted pin and QueryId a task-allocated string, so both are given back in each round.
TEST_F(ResamplerObject, PinIdsAreInAndOut) {
    FilterUnderTest filter;
    for (const wchar_t* id : {L"In", L"Out"}) {
        IPin* pin = nullptr;
        ASSERT_EQ(filter.base_filter()->FindPin(id, &pin), S_OK) << id;
        LPWSTR reported = nullptr;
        ASSERT_EQ(pin->QueryId(&reported), S_OK);
        EXPECT_STREQ(reported, id);
        CoTaskMemFree(reported);
        pin->Release();
    }
}

// Pins whose construction reports a failure, as chosen by the test, counting how many of
// them are created and destroyed.
struct PinLedger {
    int outputs_created = 0;
    int inputs_created = 0;
    // Counts pins of both kinds, so it is compared with the sum of the two creation counters.
    int destroyed = 0;
    int failing_output_calls = 0;  // the first N output pin constructions fail
    int failing_input_calls = 0;
};

class LedgerOutputPin : public ResamplerOutputPin {
public:
    LedgerOutputPin(Resampler* filter, HRESULT* phr, PinLedger* ledger) : ResamplerOutputPin(filter, phr), m_ledger(ledger) {}
    // Writes to the ledger as the pin dies, so the ledger must outlive the filter that owns the
    // pins.
    ~LedgerOutputPin() override { ++m_ledger->destroyed; }
    PinLedger* m_ledger;
};

class LedgerInputPin : public ResamplerInputPin {
public:
    LedgerInputPin(Resampler* filter, HRESULT* phr, PinLedger* ledger) : ResamplerInputPin(filter, phr), m_ledger(ledger) {}
    ~LedgerInputPin() override { ++m_ledger->destroyed; }
    PinLedger* m_ledger;
};

class LedgerResampler : public Resampler {
public:
    explicit LedgerResampler(PinLedger* ledger) : Resampler(nullptr), m_ledger(ledger) {}

protected:
    // The failure is written after construction, so the caller receives a real object together
    // with a failed result and has to delete it. The counter is compared before it is raised: with
    // failing_output_calls at 2, the first two calls see 0 and 1 and fail, and the third sees 2
    // and succeeds.
    ResamplerOutputPin* create_output_pin(HRESULT* phr) override {
        auto* pin = new LedgerOutputPin(this, phr, m_ledger);
        if (m_ledger->outputs_created++ < m_ledger->failing_output_calls) *phr = E_FAIL;
        return pin;
    }
    ResamplerInputPin* create_input_pin(HRESULT* phr) override {
        auto* pin = new LedgerInputPin(this, phr, m_ledger);
        if (m_ledger->inputs_created++ < m_ledger->failing_input_calls) *phr = E_OUTOFMEMORY;
        return pin;
    }

private:
    PinLedger* m_ledger;
};

struct PinFailureCase {
    const char* name;
    int failing_output_calls;
    int failing_input_calls;
    // When the output pin fails, the input pin is not attempted: two calls make 2 outputs and 0
    // inputs. When the input pin fails, its output pin is already built and is discarded with it:
    // 2 and 2.
    int outputs_after_two_calls;
    int inputs_after_two_calls;
};

class PinFailureTable : public ResamplerObject, public ::testing::WithParamInterface<PinFailureCase> {};

// Two calls fail and the third succeeds. For "output" that ends with 3 outputs and 1 input created
// and 2 pins destroyed; for "input" with 3, 3 and 4.
TEST_P(PinFailureTable, AFailedPinIsDeletedAndTheNextCallStartsOver) {
    const PinFailureCase& c = GetParam();
    PinLedger ledger;
    ledger.failing_output_calls = c.failing_output_calls;
    ledger.failing_input_calls = c.failing_input_calls;
    {
        auto* filter = new LedgerResampler(&ledger);
        // A new filter starts with a count of zero. This reference keeps it alive until the
        // matching release below destroys it.
        filter->NonDelegatingAddRef();
        EXPECT_EQ(filter->GetPin(1), nullptr);
        EXPECT_EQ(ledger.destroyed, ledger.outputs_created + ledger.inputs_created);
        EXPECT_EQ(filter->GetPin(0), nullptr) << "a failed pin must not be handed out";
        CBasePin* input = filter->GetPin(0);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->Direction(), PINDIR_INPUT);
        EXPECT_EQ(filter->GetPin(1)->Direction(), PINDIR_OUTPUT);
        EXPECT_EQ(ledger.outputs_created, c.outputs_after_two_calls + 1);
        EXPECT_EQ(ledger.inputs_created, c.inputs_after_two_calls + 1);
        EXPECT_EQ(ledger.destroyed, c.outputs_after_two_calls + c.inputs_after_two_calls);
        filter->NonDelegatingRelease();
    }
    // The ledger sits outside the block so it can be read once the filter is gone. The surviving
    // pair must now be counted too: 4 pins for "output", 6 for "input".
    EXPECT_EQ(ledger.destroyed, ledger.outputs_created + ledger.inputs_created);
}

INSTANTIATE_TEST_SUITE_P(Pins, PinFailureTable,
                         ::testing::Values(PinFailureCase{"output", 2, 0, 2, 0}, PinFailureCase{"input", 0, 2, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
