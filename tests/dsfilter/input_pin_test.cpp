// Property forwarding: IKsPropertySet requests on the input pin reach the pin downstream of
// the output pin unchanged, answer fixed results without one, and never use an interface
// released by a disconnection running on another thread.
#include "resampler_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace filter_test;

namespace {

// {6A1E7C3B-0F42-4D88-9B6E-2C51A7D0E913}: a property set nobody knows.
const GUID kSomePropertySet = {0x6A1E7C3B, 0x0F42, 0x4D88, {0x9B, 0x6E, 0x2C, 0x51, 0xA7, 0xD0, 0xE9, 0x13}};

// The fixture outlives the test body, so this member is constructed before the filters and pins a
// test creates and destroyed after its local objects are gone.
class InputPin : public ::testing::Test {
protected:
    ComScope com;
};

// The result carries a reference that the caller must release. The HRESULT is dropped because a
// null pointer already tells that the interface is not offered.
IKsPropertySet* property_set_of(IPin* pin) {
    IKsPropertySet* set = nullptr;
    pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&set));
    return set;
}

TEST_F(InputPin, ExposesIKsPropertySetWhateverIsConnected) {
    FilterUnderTest filter;
    IKsPropertySet* set = property_set_of(filter.input());
    ASSERT_NE(set, nullptr);
    IPin* back = nullptr;
    // Going back to IPin must give the very pin the set was asked from, as COM identity requires
    // of interfaces on one object.
    ASSERT_EQ(set->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, static_cast<IPin*>(filter.input()));
    back->Release();
    set->Release();
    // Only the input pin offers the set. The null result holds no reference, so nothing is
    // released.
    EXPECT_EQ(property_set_of(filter.output()), nullptr);
}

// What the three methods answer when no downstream interface is held: the caller's buffers
// and counts stay untouched.
void expect_unforwarded_answers(IKsPropertySet* set) {
    // The data, 0xABCD and 0x55 are markers: a method that cleared or filled its outputs would
    // change them and be caught.
    BYTE data[4] = {1, 2, 3, 4};
    EXPECT_EQ(set->Set(kSomePropertySet, 3, nullptr, 0, data, sizeof(data)), S_OK);
    DWORD returned = 0xABCD;
    EXPECT_EQ(set->Get(kSomePropertySet, 3, nullptr, 0, data, sizeof(data), &returned), S_OK);
    EXPECT_EQ(returned, 0xABCDu);
    EXPECT_EQ(data[0], 1);
    DWORD support = 0x55;
    // 0x80070492 is E_PROP_SET_UNSUPPORTED. Set and Get answer S_OK without a receiver, so this
    // call is the one that reveals that nobody downstream handles the set. The cast is needed
    // because the literal does not fit a signed HRESULT.
    EXPECT_EQ(set->QuerySupported(kSomePropertySet, 3, &support), static_cast<HRESULT>(0x80070492));
    EXPECT_EQ(support, 0x55u);
}

TEST_F(InputPin, UnconnectedOutputAnswersWithoutForwarding) {
    FilterUnderTest filter;
    IKsPropertySet* set = property_set_of(filter.input());
    expect_unforwarded_answers(set);
    set->Release();
}

TEST_F(InputPin, DownstreamPinWithoutThePropertySetIsLikeNone) {
    // The false argument gives a pin that connects normally but lacks the property set, so the
    // connection succeeds and there is still nothing to forward to.
    DownstreamPin* downstream = DownstreamPin::create(false);
    ConnectedFilter graph(plain_type(2, 16, 44100), downstream);
    ASSERT_EQ(graph.output_result, S_OK);
    IKsPropertySet* set = property_set_of(graph.filter.input());
    expect_unforwarded_answers(set);
    set->Release();
}

TEST_F(InputPin, AfterDisconnectionNothingIsForwarded) {
    DownstreamPin* downstream = DownstreamPin::create(true);
    ConnectedFilter graph(plain_type(2, 16, 44100), downstream);
    ASSERT_EQ(graph.output_result, S_OK);
    // Each end of a connection is disconnected separately, the filter's pin first. The zero call
    // count at the end shows that the answers came from the filter itself and not from the old
    // peer.
    graph.filter.output()->Disconnect();
    downstream->Disconnect();
    IKsPropertySet* set = property_set_of(graph.filter.input());
    expect_unforwarded_answers(set);
    set->Release();
    EXPECT_EQ(downstream->property_call_count, 0);
}

// The result and byte count are what the downstream pin is told to answer, and the test expects
// the same values back from the input pin.
struct ForwardCase {
    const char* name;
    HRESULT downstream_result;
    DWORD bytes_returned;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from InputPin.
class Forwarding : public InputPin, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(Forwarding, RequestsReachTheDownstreamPinUnchanged) {
    const ForwardCase& c = GetParam();
    DownstreamPin* downstream = DownstreamPin::create(true);
    downstream->property_result = c.downstream_result;
    downstream->bytes_returned = c.bytes_returned;
    downstream->type_support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    // Forwarding does not depend on the input being connected.
    FilterUnderTest filter;
    // The input is connected while the output connects and is dropped before the first request, so
    // the requests run with only the downstream side in place.
    InputConnection upstream(filter.input(), plain_type(2, 16, 44100));
    ASSERT_EQ(upstream.result, S_OK);
    ASSERT_EQ(filter.output()->Connect(downstream, nullptr), S_OK);
    upstream.disconnect();

    IKsPropertySet* set = property_set_of(filter.input());
    BYTE instance[3] = {9, 8, 7};
    BYTE data[5] = {};
    EXPECT_EQ(set->Set(kSomePropertySet, 17, instance, sizeof(instance), data, sizeof(data)), c.downstream_result);
    DWORD returned = 0;
    // A different set, the highest possible id, no instance data and a length of 2 for a 5-byte
    // buffer: all of it must pass through without being checked or adjusted.
    EXPECT_EQ(set->Get(AMPROPSETID_Pin, 0xFFFFFFFF, nullptr, 0, data, 2, &returned), c.downstream_result);
    EXPECT_EQ(returned, c.bytes_returned);
    DWORD support = 0;
    EXPECT_EQ(set->QuerySupported(kSomePropertySet, 0, &support), c.downstream_result);
    // The support flags are expected for every result, the failing one included, so the output
    // value must come through whatever the HRESULT is.
    EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET));
    set->Release();

    // An ASSERT, because the lines below index the first three records.
    ASSERT_EQ(downstream->property_calls.size(), 3u);
    const PropertyCall& s = downstream->property_calls[0];
    EXPECT_EQ(s.method, 'S');
    EXPECT_TRUE(IsEqualGUID(s.set, kSomePropertySet));
    EXPECT_EQ(s.id, 17u);
    // Addresses are compared, not contents, so handing the downstream pin a copy of the caller's
    // buffer would fail here.
    EXPECT_EQ(s.instance_data, instance);
    EXPECT_EQ(s.instance_length, 3u);
    EXPECT_EQ(s.property_data, data);
    EXPECT_EQ(s.data_length, 5u);
    const PropertyCall& g = downstream->property_calls[1];
    EXPECT_EQ(g.method, 'G');
    EXPECT_TRUE(IsEqualGUID(g.set, AMPROPSETID_Pin));
    EXPECT_EQ(g.id, 0xFFFFFFFFu);
    EXPECT_EQ(g.instance_data, nullptr);
    EXPECT_EQ(g.data_length, 2u);
    EXPECT_EQ(downstream->property_calls[2].method, 'Q');

    filter.output()->Disconnect();
    downstream->Disconnect();
    downstream->Release();
}

// S_FALSE checks that a success code other than S_OK is passed on and not turned into S_OK.
INSTANTIATE_TEST_SUITE_P(Answers, Forwarding,
                         ::testing::Values(ForwardCase{"success", S_OK, 2}, ForwardCase{"not_found", E_PROP_ID_UNSUPPORTED, 0},
                                           ForwardCase{"false", S_FALSE, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// One thread connects and disconnects the output pin while another forwards requests. The
// test keeps one reference on every downstream pin (so none is freed under the test); a
// forward that reaches a pin holding no other reference used an interface BreakConnect had
// already released.
TEST_F(InputPin, ForwardsDuringDisconnectionNeverUseAReleasedInterface) {
    FilterUnderTest filter;
    InputConnection upstream(filter.input(), plain_type(2, 16, 44100));
    ASSERT_EQ(upstream.result, S_OK);
    IKsPropertySet* set = property_set_of(filter.input());

    std::atomic<bool> stop{false};
    std::atomic<long> forwarded{0};
    std::thread forwarder([&] {
        // COM is initialised per thread, so the fixture's scope does not cover this one.
        ComScope thread_com;
        while (!stop) {
            DWORD support = 0;
            const HRESULT hr = set->QuerySupported(kSomePropertySet, 1, &support);
            if (hr == S_OK) ++forwarded;
            // Only two answers are allowed: S_OK from a connected pin, or the fixed "set not
            // found" when the request falls between two connections.
            EXPECT_TRUE(hr == S_OK || hr == static_cast<HRESULT>(0x80070492)) << std::hex << hr;
        }
    });
    long connections = 0;
    std::vector<DownstreamPin*> pins;
    for (int round = 0; round < 2000; ++round) {
        DownstreamPin* downstream = DownstreamPin::create(true);
        downstream->record_property_calls = false;
        downstream->linger_in_calls = true;
        // Each round uses a new pin, and its reference is kept until the counters are read, so a
        // late call lands on a live object and is counted.
        pins.push_back(downstream);
        if (filter.output()->Connect(downstream, nullptr) == S_OK) ++connections;
        filter.output()->Disconnect();
        downstream->Disconnect();
    }
    stop = true;
    // The forwarder uses the property set until it ends, so the join must come before the release.
    // It also makes the counters below safe to read without a race.
    forwarder.join();
    set->Release();
    upstream.disconnect();
    LONG stale_calls = 0;
    for (DownstreamPin* pin : pins) {
        stale_calls += pin->calls_without_reference;
        pin->Release();
    }
    EXPECT_EQ(connections, 2000);
    EXPECT_EQ(stale_calls, 0);
    // With no successful forward, zero stale calls would prove nothing.
    EXPECT_GT(forwarded.load(), 0) << "the forwards must overlap some connections";
}

}  // namespace
