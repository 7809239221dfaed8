// The public header as programs in C99, C++11 and C++17 use it: each drives a filter of the
// built module through the header alone, and however many units include it, the program holds
// one definition of each identifier.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <ostream>

#include "dsfilter/module_test_support.h"
#include "dsfilter/public_header_clients.h"
#include "tarvelo/isonrelsetting.h"

namespace {

#include "dsfilter/public_header_cxx_client.inl"

// The C++ client compiled as this unit is, C++17.
void cxx17_header_client(void* get_class_object, HeaderClientResult* result) {
    run_cxx_header_client(get_class_object, result);
}

struct Client {
    const char* name;
    void (*run)(void* get_class_object, HeaderClientResult* result);
    long language;
};

void PrintTo(const Client& client, std::ostream* out) { *out << client.name; }

class PublicHeader : public testing::TestWithParam<Client> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_apartment.result()));
        ASSERT_TRUE(m_module.loaded());
    }
    HeaderClientResult run_client() {
        HeaderClientResult result = {E_PENDING, E_PENDING, E_PENDING, FALSE, E_PENDING, nullptr, nullptr, 0};
        GetParam().run(reinterpret_cast<void*>(GetProcAddress(m_module.handle(), "DllGetClassObject")), &result);
        return result;
    }

    module_test::ComApartment m_apartment;
    module_test::FilterModule m_module;
};

TEST_P(PublicHeader, DrivesTheFilterThroughTheHeaderAlone) {
    const HeaderClientResult result = run_client();
    EXPECT_EQ(GetParam().language, result.language) << "the unit was built in its language";
    EXPECT_EQ(S_OK, result.create);
    EXPECT_EQ(S_OK, result.set);
    EXPECT_EQ(S_OK, result.get);
    EXPECT_EQ(TRUE, result.value) << "a non-zero value is stored as TRUE";
    EXPECT_EQ(E_INVALIDARG, result.unknown_id);
}

TEST_P(PublicHeader, IdentifiersAreTheDocumentedOnesAndDefinedOnce) {
    const HeaderClientResult result = run_client();
    CLSID documented_filter = {};
    IID documented_interface = {};
    ASSERT_EQ(S_OK, CLSIDFromString(L"{5E2A9C41-7D3B-4F86-B1E0-92C4D7A6F318}", &documented_filter));
    ASSERT_EQ(S_OK, IIDFromString(L"{D3916F70-2BA8-4E4C-A5D2-7C08E94F1B35}", &documented_interface));
    ASSERT_NE(nullptr, result.clsid);
    EXPECT_TRUE(IsEqualGUID(documented_filter, *result.clsid));
    EXPECT_TRUE(IsEqualGUID(documented_interface, *result.iid));
    // One object for the program: every unit's identifier has the same address.
    EXPECT_EQ(&CLSID_TarveloResampler, result.clsid);
    EXPECT_EQ(&IID_ISonrelSetting, result.iid);
    EXPECT_EQ(&CLSID_TarveloResampler, c99_second_unit_clsid());
}

INSTANTIATE_TEST_SUITE_P(Languages, PublicHeader,
                         testing::Values(Client{"C99", c99_header_client, 199901L},
                                         Client{"Cxx11", cxx11_header_client, 201103L},
                                         Client{"Cxx17", cxx17_header_client, 201703L}),
                         [](const testing::TestParamInfo<Client>& info) { return std::string(info.param.name); });

}  // namespace
