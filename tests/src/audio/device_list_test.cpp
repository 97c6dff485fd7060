// Device listing, the endpoint-id check and the look-up by id, on scripted endpoints.
#include "parlune/audio/device_list.hpp"

#include <gtest/gtest.h>

#include "support/scripted_devices.hpp"

namespace parlune::audio {
namespace {

using audio_device::Error;
using audio_device::ErrorKind;
using audio_device::make_error;
using audio_device::Operation;
using namespace testing;

// The scripted host answers at once; a look-up's deadline only bounds a slow one.
const auto SOON = std::chrono::steady_clock::now() + std::chrono::hours(1);

// Keeps the order of the list, so comparing the result with a literal vector checks the sort as
// well as the contents.
std::vector<std::string> ids(const std::vector<AudioDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.id);
  return out;
}

// Endpoints go in out of order, so the expected lists can't come from insertion order. "alpha" and
// "ALPHA" are equal once lower-cased, which leaves the id to decide: a1 before a2, although a2 was
// added first. "Zulu" would follow "Beta" by name and leads just because it is the default.
TEST(DeviceList, OrdersDefaultFirstThenLowerCasedNameThenId) {
  auto host = std::make_shared<ScriptedHost>();
  host->add_endpoint(input_endpoint("b", "Beta"));
  host->add_endpoint(input_endpoint("zz", "Zulu"));
  host->add_endpoint(input_endpoint("a2", "alpha"));
  host->add_endpoint(input_endpoint("a1", "ALPHA"));
  host->add_endpoint(input_endpoint("e", "Émile"));
  host->add_endpoint(input_endpoint("e2", "émile"));
  host->add_endpoint(output_endpoint("out-b", "Speakers"));
  host->add_endpoint(output_endpoint("out-a", "Headphones"));
  // Endpoints are added with a bare id but named here in the full form, with the "wasapi:" prefix
  // that the listing reports.
  host->set_default_input("wasapi:zz");
  host->set_default_output("wasapi:out-b");

  auto list = list_audio_devices(*host);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(ids(list->inputs), (std::vector<std::string>{"wasapi:zz", "wasapi:a1", "wasapi:a2",
                                                         "wasapi:b", "wasapi:e", "wasapi:e2"}));
  // By name and by id alike, Headphones (out-a) would come first, so Speakers at the front shows
  // that the default outranks both keys.
  EXPECT_EQ(ids(list->outputs), (std::vector<std::string>{"wasapi:out-b", "wasapi:out-a"}));
  EXPECT_TRUE(list->inputs[0].is_default);
  EXPECT_FALSE(list->inputs[1].is_default);
  EXPECT_TRUE(list->outputs[0].is_default);
}

TEST(DeviceList, EncodesTheThreeListsWithTheSystemSource) {
  auto host = std::make_shared<ScriptedHost>();
  // The format's leading fields are rate, then channels, the reverse of a supported range, which
  // starts with channels. The quotes in the name are there to be escaped in the JSON.
  host->add_endpoint(input_endpoint("mic", "Mic \"one\"", {44100, 2, SampleFormat::i16, {}}));
  auto list = list_audio_devices(*host);
  ASSERT_TRUE(list);
  // The comparison is on the whole text, so key order, the absence of spaces and the explicit
  // nulls are all part of what is fixed here. An empty list is written as [] and not left out. The
  // system source appears although the host was given no such endpoint.
  EXPECT_EQ(
      encode_audio_device_list(*list),
      R"({"inputs":[{"id":"wasapi:mic","name":"Mic \"one\"","isDefault":false,"channels":2,"sampleRate":44100,)"
      R"("monitoredOutputId":null,"excludesCurrentProcessAudio":false}],"outputs":[],)"
      R"("systemSources":[{"id":"windows-process-loopback","name":"All system audio","isDefault":true,)"
      R"("channels":2,"sampleRate":48000,"monitoredOutputId":null,"excludesCurrentProcessAudio":true}]})");
}

TEST(DeviceList, SkipsEndpointsItCannotDescribeAndKeepsTheFirstOfADuplicateId) {
  auto host = std::make_shared<ScriptedHost>();
  auto no_id = input_endpoint("x", "No id");
  // The id holds an error in place of a value, so reading it fails. Without an id the endpoint
  // can't be selected later, and the listing drops it.
  no_id.id = std::unexpected(make_error(Operation::id, ErrorKind::device_not_available));
  host->add_endpoint(no_id);
  auto no_format = input_endpoint("y", "No format");
  // Both format queries have to fail. A failed default alone can be made good from the supported
  // ranges, as the FormatQuery test shows.
  no_format.default_format =
      std::unexpected(make_error(Operation::default_format, ErrorKind::invalid_argument));
  no_format.supported_formats =
      std::unexpected(make_error(Operation::supported_formats, ErrorKind::invalid_argument));
  host->add_endpoint(no_format);
  auto no_name = input_endpoint("z", "");
  // A missing name, unlike a missing id or format, doesn't cost the endpoint its place: it is
  // listed under a placeholder.
  no_name.name = std::unexpected(make_error(Operation::name, ErrorKind::backend_specific, "gone"));
  host->add_endpoint(no_name);
  // The two endpoints share an id but differ in name, and the 16000 Hz rate is a second mark of
  // which one was kept.
  host->add_endpoint(input_endpoint("dup", "First", {16000, 1, SampleFormat::i16, {}}));
  host->add_endpoint(input_endpoint("dup", "Second"));
  // A default whose id can be read nowhere marks nothing.
  host->set_default_input("wasapi:x");

  auto list = list_audio_devices(*host);
  ASSERT_TRUE(list);
  // Of five endpoints, "x", "y" and the second "dup" fall away. The nameless one was added before
  // "First" but follows it, because the placeholder name takes part in the sort.
  ASSERT_EQ(list->inputs.size(), 2u);
  EXPECT_EQ(list->inputs[0].name, "First");
  EXPECT_EQ(list->inputs[0].sample_rate, 16000u);
  EXPECT_EQ(list->inputs[1].name, "Unknown audio endpoint");
  EXPECT_FALSE(list->inputs[0].is_default || list->inputs[1].is_default);
  EXPECT_EQ(list->system_sources.size(), 1u);
}

TEST(DeviceList, FailsOnlyWhenTheEnumerationFails) {
  auto host = std::make_shared<ScriptedHost>();
  // The error hits the first enumeration, the one for inputs, hence the wording. The message joins
  // three parts: the failed step, the text of the error kind and the backend's own detail.
  host->set_enumeration_error(
      make_error(Operation::enumerate, ErrorKind::backend_specific, "Connection refused"));
  auto list = list_audio_devices(*host);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(),
            "Could not enumerate audio inputs: A backend-specific error has occurred: Connection "
            "refused");

  // A host without endpoints is a success with empty lists, not an error. The temporary host lives
  // until the end of this statement, long enough for the call.
  auto empty = list_audio_devices(*std::make_shared<ScriptedHost>());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->inputs.empty() && empty->outputs.empty());
  EXPECT_EQ(empty->system_sources.size(), 1u);
}

TEST(FormatQuery, FallsBackToTheFirstSupportedFormatAtItsHighestRate) {
  auto host = std::make_shared<ScriptedHost>();
  auto spec = output_endpoint("o", "Out");
  spec.default_format =
      std::unexpected(make_error(Operation::default_format, ErrorKind::device_not_available));
  // A range reads channels, lowest rate, highest rate, sample format. The first entry wins by
  // position: 6 channels of i24 at 96000 Hz, not the stereo f32 range after it.
  spec.supported_formats = std::vector<audio_device::SupportedFormatRange>{
      {6, 8000, 96000, SampleFormat::i24, {}}, {2, 44100, 48000, SampleFormat::f32, {}}};
  auto endpoint = host->add_endpoint(spec);
  auto format = query_output_config(*endpoint);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sample_rate, 96000u);
  EXPECT_EQ(format->channels, 6);
  EXPECT_EQ(format->sample_format, SampleFormat::i24);

  // The supported formats are either a list or an error, so one table covers "nothing offered" and
  // "could not ask", which have different messages.
  struct Case {
    std::expected<std::vector<audio_device::SupportedFormatRange>, Error> supported;
    std::string input_text, output_text;
  };
  const Case cases[] = {
      {std::vector<audio_device::SupportedFormatRange>{},
       "Audio input has no supported configuration", "Audio output has no supported configuration"},
      {std::unexpected(make_error(Operation::supported_formats, ErrorKind::device_not_available)),
       "Could not query audio input formats: The requested device is no longer available. For "
       "example, it has "
       "been unplugged.",
       "Could not query audio output formats: The requested device is no longer available. For "
       "example, it has "
       "been unplugged."},
  };
  for (const auto& c : cases) {
    // Two cases in two directions give four queries. The endpoints pile up in one host under
    // repeated ids, which does no harm because each query goes to the endpoint just returned and
    // not through a look-up.
    for (auto flow : {DataFlow::capture, DataFlow::render}) {
      auto s = flow == DataFlow::capture ? input_endpoint("i", "In") : output_endpoint("o", "Out");
      s.default_format =
          std::unexpected(make_error(Operation::default_format, ErrorKind::invalid_argument));
      s.supported_formats = c.supported;
      auto e = host->add_endpoint(s);
      auto result = flow == DataFlow::capture ? query_input_config(*e) : query_output_config(*e);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), flow == DataFlow::capture ? c.input_text : c.output_text);
    }
  }
}

TEST(EndpointId, Validation) {
  struct Case {
    std::string id;
    bool accepted;
  };
  // The loopback id must match in exact case, while the "wasapi:" prefix may be in any case and
  // may have nothing after it. Outer blanks are refused, including the no-break space, and so are
  // control characters inside: tab, 0x7f and U+0085. A further colon in the rest is accepted.
  const Case cases[] = {
      {"windows-process-loopback", true},
      {"WINDOWS-PROCESS-LOOPBACK", false},
      {"wasapi:{0.0.1.00000000}.{abc}", true},
      {"WASAPI:x", true},
      {"WaSaPi:", true},
      {"wasapi", false},
      {"wasap:x", false},
      {"pulse:x", false},
      {":wasapi:x", false},
      {"", false},
      {" wasapi:x", false},
      {"wasapi:x ", false},
      {"wasapi:x\u00a0", false},
      {"wasapi:a\tb", false},
      {"wasapi:a\x7f", false},
      {"wasapi:a\u0085b", false},
      {"wasapi:alsa_input.usb-Mic:1", true},
  };
  for (const auto& c : cases) {
    auto result = validate_endpoint_id(c.id);
    EXPECT_EQ(result.has_value(), c.accepted) << c.id;
    // An accepted id comes back as it was given: "WaSaPi:" is not lower-cased.
    if (result)
      EXPECT_EQ(*result, c.id);
    else
      EXPECT_EQ(result.error(), "Invalid audio endpoint ID");
  }
  // No id at all is valid and differs from the empty string, which is refused. The outer result
  // reports success and the inner optional stays empty.
  auto none = validate_endpoint_id(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(EndpointId, LookUpIgnoresDirectionAndReportsWhatItWasGiven) {
  auto host = std::make_shared<ScriptedHost>();
  // This endpoint comes first and its id can't be read. The look-up has to pass over it and go on
  // to the next one instead of giving up.
  auto broken = output_endpoint("spk", "Broken");
  broken.id = std::unexpected(make_error(Operation::id, ErrorKind::backend_specific, "x"));
  host->add_endpoint(broken);
  auto speaker = host->add_endpoint(output_endpoint("spk", "Speakers"));

  // An output is found while asking for an input, and the upper-case prefix still matches
  // "wasapi:spk". The direction affects the wording of the errors below, not the match.
  auto found = find_device_by_id(*host, "WASAPI:spk", Direction::input, SOON);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, speaker);

  auto missing = find_device_by_id(*host, "wasapi:mic", Direction::input, SOON);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Selected input device is no longer available: wasapi:mic");
  // Without a prefix the text is no endpoint id, so it gets its own message instead of "no longer
  // available".
  auto unparsable = find_device_by_id(*host, "spk", Direction::output, SOON);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error(), "Invalid output device ID");

  // The speaker is still in the host, but a failed enumeration is reported just like a missing
  // device, and the detail "down" doesn't reach the message.
  host->set_enumeration_error(
      make_error(Operation::enumerate, ErrorKind::backend_specific, "down"));
  auto unreachable = find_device_by_id(*host, "wasapi:spk", Direction::output, SOON);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "Selected output device is no longer available: wasapi:spk");
}

}  // namespace
}  // namespace parlune::audio
