// A host built on lilv loads orbelle.lv2 from the build and plays it: the same messages give
// the same output whatever blocks the host cuts, two instances in one host play each its own,
// a bank set as a parameter is kept with the session and comes back, and the output is, sample
// for sample, what orbtool render makes of a MIDI file with the same messages at the ticks they
// enter at, imported at the same tick rate.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "live/sounds.h"
#include "messages/report.h"
#include "plugins/lv2/engine.h"
#include "tests/common/tool_folder.h"
#include "tests/midi/midi_fixture.h"

namespace {

constexpr char plugin_uri[] = "urn:orbelle:instrument";
constexpr int rate = 48000;

struct Message {
  uint64_t frame;
  std::vector<uint8_t> bytes;
};

// Notes on three channels, a program change, modulation and a bend, far enough apart that no
// two share a tick (an import orders a tick's messages by track). The channels' volume is set
// to full first: an import folds the volume into the velocities, which full volume leaves as
// they are.
std::vector<Message> tune() {
  const std::pair<uint64_t, const char*> list[] = {
      {100, "B0 07 7F"},  {400, "B1 07 7F"},  {700, "B2 07 7F"},  {1000, "C0 05"},    {2000, "90 3C 64"},  {5000, "B0 01 50"},  {7300, "91 43 70"},  {9000, "E0 00 50"},
      {12000, "C1 13"},   {14400, "80 3C 40"}, {15000, "91 48 60"}, {18000, "E0 00 40"}, {20500, "92 30 64"},
      {24000, "81 43 40"}, {26001, "B0 01 00"}, {30000, "81 48 00"}, {33333, "82 30 40"}, {36000, "90 40 64"},
      {44000, "80 40 40"}};
  std::vector<Message> messages;
  for (auto [frame, hex] : list) messages.push_back({frame, midi_test::hex_bytes(hex)});
  return messages;
}

// The host's URIDs, its worker (run in place: work at once, responses after the block) and its
// state's path mapping (none: paths are kept as they are).
class Host {
 public:
  Host() {
    std::string path = std::string(LV2_BUNDLE_PARENT) + ":/usr/lib/lv2";
    setenv("LV2_PATH", path.c_str(), 1);
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, plugin_uri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    map_ = {this, [](LV2_URID_Map_Handle self, const char* uri) { return static_cast<Host*>(self)->map(uri); }};
    unmap_ = {this, [](LV2_URID_Unmap_Handle self, LV2_URID urid) {
                return static_cast<Host*>(self)->names_[urid - 1].c_str();
              }};
  }
  ~Host() { lilv_world_free(world_); }

  const LilvPlugin* plugin() const { return plugin_; }
  LilvWorld* world() const { return world_; }
  LV2_URID map(const char* uri) {
    auto found = ids_.find(uri);
    if (found != ids_.end()) return found->second;
    names_.push_back(uri);
    return ids_[uri] = LV2_URID(names_.size());
  }
  LV2_URID_Map* map_feature() { return &map_; }
  LV2_URID_Unmap* unmap_feature() { return &unmap_; }

 private:
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  std::map<std::string, LV2_URID> ids_;
  std::vector<std::string> names_;
  LV2_URID_Map map_;
  LV2_URID_Unmap unmap_;
};

class Instance {
 public:
  explicit Instance(Host& host) : host_(host) {
    schedule_ = {this, [](LV2_Worker_Schedule_Handle self, uint32_t size, const void* data) {
                   return static_cast<Instance*>(self)->work(size, data);
                 }};
    features_[0] = {LV2_URID__map, host.map_feature()};
    features_[1] = {LV2_URID__unmap, host.unmap_feature()};
    features_[2] = {LV2_WORKER__schedule, &schedule_};
    const LV2_Feature* list[] = {&features_[0], &features_[1], &features_[2], nullptr};
    instance_ = lilv_plugin_instantiate(host.plugin(), rate, list);
    if (!instance_) return;
    worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    control_.resize(1 << 16);
    notify_.resize(1 << 16);
    lilv_instance_connect_port(instance_, 0, control_.data());
    lilv_instance_connect_port(instance_, 1, notify_.data());
    lilv_instance_connect_port(instance_, 4, &latency_);
    lilv_instance_activate(instance_);
  }
  ~Instance() {
    if (!instance_) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  bool ok() const { return instance_ && worker_; }
  LilvInstance* lilv() { return instance_; }
  float latency() const { return latency_; }

  // Queues messages at frames counted from the first frame played after this call.
  void send(const std::vector<Message>& messages) {
    for (const Message& m : messages) pending_.push_back({played_ + m.frame, m.bytes});
  }
  void set_bank(const std::string& path) { set_path_ = path; }

  // Plays `frames` frames in blocks of `block`, appending the left and right channels.
  void play(uint64_t frames, uint64_t block, std::vector<float>& left, std::vector<float>& right) {
    for (uint64_t done = 0; done < frames;) {
      uint32_t n = uint32_t(std::min(block, frames - done));
      block_once(n, left, right);
      done += n;
    }
  }

 private:
  void block_once(uint32_t n, std::vector<float>& left, std::vector<float>& right) {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(control_.data());
    sequence->atom.type = host_.map(LV2_ATOM__Sequence);
    lv2_atom_sequence_clear(sequence);
    uint32_t capacity = uint32_t(control_.size()) - sizeof(LV2_Atom);
    if (!set_path_.empty()) {
      // A patch:Set of the bank, as a host's file chooser sends it.
      std::vector<uint8_t> object(1024);
      LV2_Atom_Forge forge;
      lv2_atom_forge_init(&forge, host_.map_feature());
      lv2_atom_forge_set_buffer(&forge, object.data(), object.size());
      LV2_Atom_Forge_Frame frame;
      lv2_atom_forge_object(&forge, &frame, 0, host_.map(LV2_PATCH__Set));
      lv2_atom_forge_key(&forge, host_.map(LV2_PATCH__property));
      lv2_atom_forge_urid(&forge, host_.map("urn:orbelle:instrument#bank"));
      lv2_atom_forge_key(&forge, host_.map(LV2_PATCH__value));
      lv2_atom_forge_path(&forge, set_path_.c_str(), uint32_t(set_path_.size() + 1));
      lv2_atom_forge_pop(&forge, &frame);
      append(sequence, capacity, 0, host_.map(LV2_ATOM__Object), reinterpret_cast<LV2_Atom*>(object.data()));
      set_path_.clear();
    }
    while (!pending_.empty() && pending_.front().frame < played_ + n) {
      const Message& m = pending_.front();
      std::vector<uint8_t> atom(sizeof(LV2_Atom) + m.bytes.size());
      auto* header = reinterpret_cast<LV2_Atom*>(atom.data());
      header->size = uint32_t(m.bytes.size());
      header->type = host_.map(LV2_MIDI__MidiEvent);
      std::memcpy(atom.data() + sizeof(LV2_Atom), m.bytes.data(), m.bytes.size());
      append(sequence, capacity, int64_t(m.frame - played_), header->type, header);
      pending_.pop_front();
    }
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
    notify->atom.size = uint32_t(notify_.size() - sizeof(LV2_Atom));
    size_t at = left.size();
    left.resize(at + n);
    right.resize(at + n);
    lilv_instance_connect_port(instance_, 2, left.data() + at);
    lilv_instance_connect_port(instance_, 3, right.data() + at);
    lilv_instance_run(instance_, n);
    played_ += n;
    // The worker's answers reach the plugin between blocks, as a host's do.
    while (!responses_.empty()) {
      std::vector<uint8_t> response = std::move(responses_.front());
      responses_.pop_front();
      worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(response.size()), response.data());
    }
  }

  static void append(LV2_Atom_Sequence* sequence, uint32_t capacity, int64_t frames, LV2_URID, const LV2_Atom* body) {
    std::vector<uint8_t> event(sizeof(LV2_Atom_Event) + body->size);
    auto* e = reinterpret_cast<LV2_Atom_Event*>(event.data());
    e->time.frames = frames;
    std::memcpy(&e->body, body, sizeof(LV2_Atom) + body->size);
    lv2_atom_sequence_append_event(sequence, capacity, e);
  }

  LV2_Worker_Status work(uint32_t size, const void* data) {
    auto respond = [](LV2_Worker_Respond_Handle self, uint32_t size, const void* data) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      static_cast<Instance*>(self)->responses_.emplace_back(bytes, bytes + size);
      return LV2_WORKER_SUCCESS;
    };
    return worker_->work(lilv_instance_get_handle(instance_), respond, this, size, data);
  }

  Host& host_;
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  LV2_Worker_Schedule schedule_;
  LV2_Feature features_[3];
  std::vector<uint8_t> control_, notify_;
  float latency_ = -1;
  uint64_t played_ = 0;
  std::deque<Message> pending_;
  std::deque<std::vector<uint8_t>> responses_;
  std::string set_path_;
};

struct Output {
  std::vector<float> left, right;
};

Output play_alone(Host& host, const std::vector<Message>& messages, uint64_t frames, uint64_t block) {
  Instance instance(host);
  EXPECT_TRUE(instance.ok());
  Output out;
  if (!instance.ok()) return out;
  instance.send(messages);
  instance.play(frames, block, out.left, out.right);
  return out;
}

// How far two outputs differ: the first differing frame, or -1.
long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return long(i);
  return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

double peak(const std::vector<float>& samples) {
  double p = 0;
  for (float s : samples) p = std::max(p, double(std::fabs(s)));
  return p;
}

class Lv2HostTest : public test_files::FolderTest {
 protected:
  Lv2HostTest() : FolderTest("orbelle-lv2-") {}
  Host host;
};

TEST_F(Lv2HostTest, TheSameMessagesGiveTheSameOutputWhateverTheBlocks) {
  ASSERT_NE(host.plugin(), nullptr) << "orbelle.lv2 is not found under " << LV2_BUNDLE_PARENT;
  constexpr uint64_t frames = 52000;
  Output whole = play_alone(host, tune(), frames, 4096);
  ASSERT_EQ(whole.left.size(), frames);
  // It plays, in both channels alike (the chip is mono).
  EXPECT_GT(peak(whole.left), 0.05);
  EXPECT_EQ(first_difference(whole.left, whole.right), -1);
  for (uint64_t block : {1, 64, 333}) {
    Output cut = play_alone(host, tune(), frames, block);
    EXPECT_EQ(first_difference(cut.left, whole.left), -1) << "blocks of " << block;
  }
}

TEST_F(Lv2HostTest, TwoInstancesInOneHostPlayEachItsOwn) {
  ASSERT_NE(host.plugin(), nullptr);
  constexpr uint64_t frames = 30000;
  std::vector<Message> other = {{500, midi_test::hex_bytes("C0 30")}, {900, midi_test::hex_bytes("90 30 70")},
                                {20000, midi_test::hex_bytes("80 30 40")}};
  Output first_alone = play_alone(host, tune(), frames, 256);
  Output second_alone = play_alone(host, other, frames, 256);
  ASSERT_NE(first_difference(first_alone.left, second_alone.left), -1);

  // Side by side, block by block, in blocks of different sizes.
  Instance first(host), second(host);
  ASSERT_TRUE(first.ok() && second.ok());
  first.send(tune());
  second.send(other);
  Output a, b;
  for (uint64_t done = 0; done < frames; done += 500) {
    first.play(500, 100, a.left, a.right);
    second.play(500, 500, b.left, b.right);
  }
  EXPECT_EQ(first_difference(a.left, first_alone.left), -1);
  EXPECT_EQ(first_difference(b.left, second_alone.left), -1);
}

TEST_F(Lv2HostTest, ABankSetAsAParameterIsKeptWithTheSessionAndComesBack) {
  ASSERT_NE(host.plugin(), nullptr);
  // The bundled bank as an IBK file with another wave on program 6's carrier.
  std::string ibk = path("other.ibk");
  std::string command = std::string(ORBTOOL_PATH) + " bank export " DEMO_DIR "/demo -o " + ibk + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<uint8_t> bytes = test_files::slurp_bytes(ibk);
  ASSERT_GT(bytes.size(), 4u + 6 * 16 + 16);
  bytes[4 + 5 * 16 + 9] ^= 1;
  write("other.ibk", bytes);

  constexpr uint64_t frames = 20000;
  std::vector<Message> notes = {{1000, midi_test::hex_bytes("C0 05")}, {2000, midi_test::hex_bytes("90 3C 64")},
                                {15000, midi_test::hex_bytes("80 3C 40")}};
  Output bundled = play_alone(host, notes, frames, 512);

  Instance set(host);
  ASSERT_TRUE(set.ok());
  set.set_bank(ibk);
  Output before;
  set.play(512, 512, before.left, before.right);  // the new bank's engine comes in after this block
  set.send(notes);
  Output with_bank;
  set.play(frames, 512, with_bank.left, with_bank.right);
  EXPECT_NE(first_difference(with_bank.left, bundled.left), -1);

  LilvState* state = lilv_state_new_from_instance(host.plugin(), set.lilv(), host.map_feature(), nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(state, nullptr);
  char* text = lilv_state_to_string(host.world(), host.map_feature(), host.unmap_feature(), state,
                                    "urn:orbelle:test-state", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("other.ibk"), std::string::npos) << text;
  lilv_free(text);

  Instance restored(host);
  ASSERT_TRUE(restored.ok());
  lilv_state_restore(state, restored.lilv(), nullptr, nullptr, 0, nullptr);
  lilv_state_free(state);
  restored.send(notes);
  Output again;
  restored.play(frames, 777, again.left, again.right);
  EXPECT_EQ(first_difference(again.left, with_bank.left), -1);
}

// A format 0 MIDI file at 100 ticks a quarter and 500 000 us a quarter: 200 ticks a second,
// the import's rate, so that each event stays on its tick.
std::vector<uint8_t> midi_file(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& events) {
  std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  uint64_t now = 0;
  for (const auto& [tick, bytes] : events) {
    uint64_t delta = tick - now;
    now = tick;
    uint8_t vlq[5];
    int n = 0;
    vlq[n++] = uint8_t(delta & 0x7F);
    while (delta >>= 7) vlq[n++] = uint8_t(0x80 | (delta & 0x7F));
    while (n) track.push_back(vlq[--n]);
    track.insert(track.end(), bytes.begin(), bytes.end());
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 100, 'M', 'T', 'r', 'k'};
  uint32_t size = uint32_t(track.size());
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(size >> shift));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// The 16-bit frames of a WAV file's data chunk.
std::vector<int16_t> wav_samples(const std::vector<uint8_t>& file) {
  std::vector<int16_t> samples;
  for (size_t at = 12; at + 8 <= file.size();) {
    uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
    if (std::memcmp(&file[at], "data", 4) == 0) {
      for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < file.size(); i += 2)
        samples.push_back(int16_t(file[i] | file[i + 1] << 8));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

TEST_F(Lv2HostTest, PlaysWhatARenderOfTheSameMessagesAtTheirTicksPlays) {
  ASSERT_NE(host.plugin(), nullptr);
  // Where each message enters: asked of an engine like the plugin's.
  messages::Collect report;
  std::optional<live::Sounds> sounds = live::chosen_sounds("", "", 0, report);
  ASSERT_TRUE(sounds);
  orbelle_lv2::Engine engine(std::move(*sounds), rate);
  std::string problem;
  ASSERT_TRUE(engine.start(problem)) << problem;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> events;
  std::vector<Message> messages = tune();
  // A last message past the compared stretch keeps the song going until then.
  messages.push_back({60000, midi_test::hex_bytes("B0 01 00")});
  for (const Message& m : messages) events.push_back({engine.due_tick(m.frame), m.bytes});
  for (size_t i = 1; i < events.size(); ++i) ASSERT_LT(events[i - 1].first, events[i].first);
  write("tune.mid", midi_file(events));
  std::string command = std::string(ORBTOOL_PATH) + " render " + path("tune.mid") + " -o " + path("tune.wav") +
                        " --rate " + std::to_string(rate) + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<int16_t> rendered = wav_samples(test_files::slurp_bytes(path("tune.wav")));

  constexpr uint64_t frames = 52000;
  // The plugin's frame 0 is the render's frame skipped_frames (the program's start is left out).
  size_t skip = engine.skipped_frames();
  ASSERT_GT(skip, 0u);
  ASSERT_GE(rendered.size(), skip + frames);
  Instance instance(host);
  ASSERT_TRUE(instance.ok());
  instance.send(messages);
  Output out;
  instance.play(frames, 333, out.left, out.right);
  EXPECT_EQ(instance.latency(), float(engine.latency_frames()));
  size_t differing = 0, first = frames;
  int worst = 0;
  for (size_t i = 0; i < frames; ++i) {
    int sample = int(std::lround(out.left[i] * 32768.0f));
    if (sample != rendered[skip + i]) {
      ++differing;
      first = std::min(first, i);
      worst = std::max(worst, std::abs(sample - rendered[skip + i]));
    }
  }
  EXPECT_EQ(differing, 0u) << "first at frame " << first << ", at most " << worst << " apart";
  EXPECT_GT(peak(out.left), 0.05);
}

}  // namespace

namespace {

// Dense input: a message every millisecond on average on nine channels (notes struck and released, the
// wheel, bends, program changes), as a sequencer's busy passage sends them.
std::vector<Message> dense_passage(uint64_t frames, int rate_hz) {
  std::vector<Message> messages;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (uint64_t frame = 10; frame < frames; frame += 1 + next(uint32_t(rate_hz) / 500)) {
    uint8_t channel = uint8_t(next(9));
    switch (next(6)) {
      case 0: messages.push_back({frame, {uint8_t(0xC0 | channel), uint8_t(next(128))}}); break;
      case 1: messages.push_back({frame, {uint8_t(0xB0 | channel), 0x01, uint8_t(next(128))}}); break;
      case 2: messages.push_back({frame, {uint8_t(0xE0 | channel), 0x00, uint8_t(next(128))}}); break;
      case 3: messages.push_back({frame, {uint8_t(0x80 | channel), uint8_t(36 + next(48)), 0x40}}); break;
      default: messages.push_back({frame, {uint8_t(0x90 | channel), uint8_t(36 + next(48)), uint8_t(1 + next(127))}});
    }
  }
  return messages;
}

std::vector<int16_t> engine_output(int rate_hz, const std::vector<Message>& messages, uint64_t frames,
                                   uint64_t block, uint64_t& late) {
  messages::Collect report;
  std::optional<live::Sounds> sounds = live::chosen_sounds("", "", 0, report);
  EXPECT_TRUE(sounds);
  std::vector<int16_t> out;
  if (!sounds) return out;
  orbelle_lv2::Engine engine(std::move(*sounds), rate_hz);
  std::string problem;
  EXPECT_TRUE(engine.start(problem)) << problem;
  std::vector<float> left(block), right(block);
  size_t next = 0;
  for (uint64_t done = 0; done < frames; done += block) {
    // As the host does: a block's messages are all put before the block renders.
    for (; next < messages.size() && messages[next].frame < done + block; ++next)
      engine.put(messages[next].frame, messages[next].bytes.data(), messages[next].bytes.size());
    engine.render(left.data(), right.data(), block);
    for (float s : left) out.push_back(int16_t(std::lround(s * 32768.0f)));
  }
  late = engine.late_messages();
  return out;
}

// The converter holds more of the chip's samples at low rates: the latency covers it at each.
TEST(Lv2Engine, DenseInputEntersAtTheSameTicksWhateverTheBlocks) {
  for (int rate_hz : {8000, 16000, 22050, 48000, 96000}) {
    const uint64_t frames = 3 * uint64_t(rate_hz);
    std::vector<Message> messages = dense_passage(frames, rate_hz);
    uint64_t late = 0;
    std::vector<int16_t> whole = engine_output(rate_hz, messages, frames, 4096, late);
    EXPECT_EQ(late, 0u) << rate_hz << " Hz, blocks of 4096";
    for (uint64_t block : {1, 64, 333}) {
      std::vector<int16_t> cut = engine_output(rate_hz, messages, frames, block, late);
      EXPECT_EQ(late, 0u) << rate_hz << " Hz, blocks of " << block;
      size_t first = 0;
      while (first < std::min(cut.size(), whole.size()) && cut[first] == whole[first]) ++first;
      EXPECT_EQ(first, std::min(cut.size(), whole.size()))
          << rate_hz << " Hz, blocks of " << block << " differ from frame " << first;
    }
  }
}

}  // namespace
