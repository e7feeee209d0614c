// Buffers: claims and their counts, changes while claimed and while audio runs, references
// following names, notifications, and sound files.
#include "host_fixture.h"

#include <sndfile.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace {

using vokhost::BufferData;
using vokhost::LockCounts;

// Changes buffers by name through the vokhost calls and reads them through the buffer_ functions
// that an object would use. A claim begins when buffer_locksamples returns a pointer and ends with
// buffer_unlocksamples; a change waits for open claims, and new ones get null meanwhile. Comparing
// lock and unlock counts therefore shows whether each claim was given back. References resolve
// their name on request, so they survive the deletion and return of a buffer. The tests delete the
// buffers they make, and the last one brings changes and claims together on a running chain.
TEST_F(HostTest, EveryBlockReleasesTheClaimItTook) {
    ASSERT_TRUE(vokhost::createBuffer("pairs", 16, 1, 44100.0));
    t_hosttest* x = make("vok.hosttest~");
    vokhost::send(ob(x), "set pairs");
    ASSERT_TRUE(vokhost::runBlocks(10));
    EXPECT_EQ(vokhost::bufferLockCounts("pairs"), (LockCounts{10, 10}));
    EXPECT_EQ(vokhost::lockCounts(), (LockCounts{10, 10}));

    // No buffer of the name: nothing is claimed.
    vokhost::send(ob(x), "set missing");
    ASSERT_TRUE(vokhost::runBlocks(3));
    // The totals stay at 10 after three more blocks: only claims that succeed are counted, and
    // neither null call below adds to them.
    EXPECT_EQ(vokhost::lockCounts(), (LockCounts{10, 10}));
    EXPECT_EQ(buffer_locksamples(nullptr), nullptr);
    buffer_unlocksamples(nullptr);
    EXPECT_EQ(vokhost::lockCounts(), (LockCounts{10, 10}));
    vokhost::deleteBuffer("pairs");
}

TEST_F(HostTest, AChangeWaitsForTheClaimAndNewClaimsFailMeanwhile) {
    ASSERT_TRUE(vokhost::setBuffer("claimed", BufferData{2, 2, 22050.0, {1, 2, 3, 4}}));
    t_buffer_obj* b = vokhost::findBuffer("claimed");
    float* data = buffer_locksamples(b);
    // Checked before the thread starts: an ASSERT that returned while the thread was still
    // joinable would end the program.
    ASSERT_NE(data, nullptr);

    std::atomic<bool> done{false};
    std::thread change([&] {
        vokhost::resizeBuffer("claimed", 3, 1);
        done = true;
    });
    // Once the change is pending, claims fail without waiting.
    while (float* again = buffer_locksamples(b)) {
        buffer_unlocksamples(b);
        EXPECT_EQ(again, data);
        std::this_thread::yield();
    }
    // The claimed contents stay as they were, and so does their description.
    EXPECT_FALSE(done);
    EXPECT_EQ(buffer_getframecount(b), 2);
    EXPECT_EQ(buffer_getchannelcount(b), 2);
    EXPECT_EQ(buffer_getsamplerate(b), 22050.0);
    EXPECT_EQ(data[3], 4.0f);
    // Has to come before the join: the other thread is waiting for this very claim.
    buffer_unlocksamples(b);
    change.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(buffer_getframecount(b), 3);
    EXPECT_EQ(buffer_getchannelcount(b), 1);
    // A claim succeeds again once the change is through, so the pending state does not outlast it.
    float* resized = buffer_locksamples(b);
    ASSERT_NE(resized, nullptr);
    buffer_unlocksamples(b);
    const LockCounts counts = *vokhost::bufferLockCounts("claimed");
    EXPECT_EQ(counts.locks, counts.unlocks);
    vokhost::deleteBuffer("claimed");
}

TEST_F(HostTest, BuffersAreMadeResizedFilledAndDeleted) {
    ASSERT_TRUE(vokhost::setBuffer("shape", BufferData{3, 2, 48000.0, {1, 2, 3, 4, 5, 6}}));
    ASSERT_TRUE(vokhost::resizeBuffer("shape", 4, 1));
    BufferData d = *vokhost::bufferData("shape");
    EXPECT_EQ(d.frames, 4);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.sampleRate, 48000.0);
    // Samples are interleaved, so the frames were (1,2), (3,4) and (5,6). Going to one channel
    // keeps the first of each, and the added fourth frame is silent.
    EXPECT_EQ(d.samples, (std::vector<float>{1, 3, 5, 0}));
    ASSERT_TRUE(vokhost::resizeBuffer("shape", 2, 3));
    // Of 1, 3, 5, 0 the first two frames stay, and each gains two silent channels.
    EXPECT_EQ(vokhost::bufferData("shape")->samples, (std::vector<float>{1, 0, 0, 3, 0, 0}));
    const std::vector<float> fill{9, 8, 7, 6, 5, 4};
    ASSERT_TRUE(vokhost::fillBuffer("shape", fill));
    EXPECT_EQ(vokhost::bufferData("shape")->samples, fill);
    EXPECT_TRUE(vokhost::console().empty());

    // Refused changes leave the buffer as it was.
    EXPECT_FALSE(vokhost::fillBuffer("shape", std::vector<float>{1, 2}));
    EXPECT_FALSE(vokhost::setBuffer("shape", BufferData{2, 2, 1.0, {1}}));
    EXPECT_FALSE(vokhost::resizeBuffer("shape", -1, 1));
    EXPECT_FALSE(vokhost::resizeBuffer("none", 1, 1));
    EXPECT_FALSE(vokhost::createBuffer("", 1, 1, 1.0));
    // One look after all five refusals is enough, because fill differs from what any of them would
    // have left.
    EXPECT_EQ(vokhost::bufferData("shape")->samples, fill);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "buffer~: \"shape\": 2 samples given for 2 frames of 3 channels",
                  "buffer~: \"shape\": 1 samples given for 2 frames of 2 channels",
                  "buffer~: \"shape\": cannot hold -1 frames of 1 channels",
                  "buffer~: \"none\": no such buffer", "buffer~: \"\": a buffer needs a name"}));

    // Any frames, channels (0 too) and rate; a claim succeeds on an empty buffer.
    ASSERT_TRUE(vokhost::createBuffer("shape", 10, 0, -1.0));
    // The name was still in use, so createBuffer replaced the earlier shape. Ten frames of no
    // channels hold no samples, yet the claim must not be null, because null means that no claim
    // was made.
    t_buffer_obj* b = vokhost::findBuffer("shape");
    EXPECT_EQ(buffer_getframecount(b), 10);
    EXPECT_EQ(buffer_getchannelcount(b), 0);
    EXPECT_EQ(buffer_getsamplerate(b), -1.0);
    EXPECT_NE(buffer_locksamples(b), nullptr);
    buffer_unlocksamples(b);

    ASSERT_TRUE(vokhost::deleteBuffer("shape"));
    EXPECT_EQ(vokhost::findBuffer("shape"), nullptr);
    EXPECT_EQ(vokhost::bufferData("shape"), std::nullopt);
    EXPECT_FALSE(vokhost::deleteBuffer("shape"));
}

TEST_F(HostTest, ReferencesFollowTheirName) {
    // The reference is made before any buffer has the name; it resolves to null until one appears.
    t_buffer_ref* ref = buffer_ref_new(nullptr, gensym("follow"));
    EXPECT_EQ(buffer_ref_getobject(ref), nullptr);
    ASSERT_TRUE(vokhost::createBuffer("follow", 1, 1, 44100.0));
    ASSERT_TRUE(vokhost::createBuffer("other", 1, 1, 44100.0));
    EXPECT_EQ(buffer_ref_getobject(ref), vokhost::findBuffer("follow"));
    buffer_ref_set(ref, gensym("other"));
    EXPECT_EQ(buffer_ref_getobject(ref), vokhost::findBuffer("other"));
    vokhost::deleteBuffer("other");
    EXPECT_EQ(buffer_ref_getobject(ref), nullptr);
    // A new buffer under the old name is found without another buffer_ref_set, and its 2 frames
    // show that it is not the deleted one.
    ASSERT_TRUE(vokhost::createBuffer("other", 2, 1, 44100.0));
    EXPECT_EQ(buffer_getframecount(buffer_ref_getobject(ref)), 2);
    EXPECT_EQ(buffer_ref_getobject(nullptr), nullptr);
    EXPECT_EQ(object_free(ref), MAX_ERR_NONE);
    vokhost::deleteBuffer("follow");
    vokhost::deleteBuffer("other");
}

TEST_F(HostTest, ReferencesMadeRepointedAndResolvedConcurrently) {
    ASSERT_TRUE(vokhost::createBuffer("left", 1, 1, 44100.0));
    ASSERT_TRUE(vokhost::createBuffer("right", 1, 1, 44100.0));
    t_buffer_obj* left = vokhost::findBuffer("left");
    t_buffer_obj* right = vokhost::findBuffer("right");
    t_buffer_ref* ref = buffer_ref_new(nullptr, gensym("left"));
    std::atomic<bool> stop{false};
    std::thread repoint([&] {
        for (long i = 0; !stop; ++i) {
            // Even turns choose right and odd ones left, so the name changes on every turn.
            buffer_ref_set(ref, gensym(i % 2 ? "left" : "right"));
        }
    });
    std::thread churn([&] {
        while (!stop) {
            object_free(buffer_ref_new(nullptr, gensym("left")));
        }
    });
    long strays = 0;
    for (int i = 0; i < 20000; ++i) {
        t_buffer_obj* b = buffer_ref_getobject(ref);
        // Both buffers live through the whole loop, so any other answer, null included, means that
        // a half-made change was seen.
        strays += b != left && b != right;
    }
    // Both threads must be done before ref is freed, as repoint uses it until its last turn.
    stop = true;
    repoint.join();
    churn.join();
    EXPECT_EQ(strays, 0);
    object_free(ref);
    vokhost::deleteBuffer("left");
    vokhost::deleteBuffer("right");
}

TEST_F(HostTest, GetnameAnswersAsResultAndThroughItsArgument) {
    ASSERT_TRUE(vokhost::createBuffer("named", 1, 1, 44100.0));
    t_buffer_obj* b = vokhost::findBuffer("named");
    t_symbol* name = nullptr;
    EXPECT_EQ(object_method(b, gensym("getname"), &name), gensym("named"));
    EXPECT_EQ(name, gensym("named"));
    // The argument may be left out; the name then comes back as the result alone.
    EXPECT_EQ(object_method(b, gensym("getname")), gensym("named"));
    vokhost::deleteBuffer("named");
}

TEST_F(HostTest, NotificationsReachExactlyTheObjectsHoldingTheName) {
    t_hosttest* one = make("vok.hosttest~");
    t_hosttest* other = make("vok.hosttest~");
    t_hosttest* both = make("vok.hosttest~");
    t_hosttest* moved = make("vok.hosttest~");
    vokhost::send(ob(one), "set news");
    vokhost::send(ob(other), "set olds");
    vokhost::send(ob(both), "set news");
    vokhost::send(ob(both), "set2 news");
    vokhost::send(ob(moved), "set news");
    vokhost::send(ob(moved), "set olds");
    // Counts for the four objects in the order one, other, both, moved. The last gave up "news"
    // for "olds" before any buffer existed, so it must hear only of "olds".
    auto notifies = [&] {
        return std::vector<long>{one->notifies, other->notifies, both->notifies, moved->notifies};
    };

    ASSERT_TRUE(vokhost::createBuffer("news", 4, 1, 44100.0));
    EXPECT_EQ(notifies(), (std::vector<long>{1, 0, 1, 0}));
    EXPECT_EQ(one->lastNotifyMessage, gensym("globalsymbol_binding"));
    // One forward from one and two from both, whose own count still rose by just 1.
    EXPECT_EQ(vokhost::refNotifyCount(), 3); // both forwards to its two references

    ASSERT_TRUE(vokhost::fillBuffer("news", std::vector<float>{1, 2, 3, 4}));
    ASSERT_TRUE(vokhost::resizeBuffer("news", 2, 1));
    EXPECT_EQ(notifies(), (std::vector<long>{3, 0, 3, 0}));
    EXPECT_EQ(both->lastNotifyMessage, gensym("buffer_modified"));

    ASSERT_TRUE(vokhost::deleteBuffer("news"));
    EXPECT_EQ(notifies(), (std::vector<long>{4, 0, 4, 0}));
    EXPECT_EQ(one->lastNotifyMessage, gensym("globalsymbol_unbinding"));
    // Four events, namely creation, fill, resize and deletion, at three forwards each.
    EXPECT_EQ(vokhost::refNotifyCount(), 12);

    ASSERT_TRUE(vokhost::createBuffer("olds", 4, 1, 44100.0));
    EXPECT_EQ(notifies(), (std::vector<long>{4, 1, 4, 1}));
    vokhost::deleteBuffer("olds");
}

TEST_F(HostTest, SoundFilesAreReadWithFramesChannelsAndRate) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "vok-host-sound";
    fs::create_directories(dir);
    struct Case {
        const char* file;
        int format;
        int channels;
        int rate;
    };
    for (const Case& c : {Case{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050},
                          Case{"b.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 48000},
                          Case{"c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 3, 96000}}) {
        constexpr sf_count_t kFrames = 1000;
        std::vector<float> samples(static_cast<std::size_t>(kFrames * c.channels));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Multiples of 1/32768 from -256 to 255 are exact both in 16 bits and in a float, so
            // the comparison after reading can ask for equality. The index becomes an int before
            // the subtraction, which would wrap below zero in an unsigned type.
            samples[i] = static_cast<float>(static_cast<int>(i % 512) - 256) / 32768.0f;
        }
        const std::string path = (dir / c.file).string();
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = c.channels;
        info.format = c.format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_float(f, samples.data(), kFrames), kFrames);
        // Closing completes the file, so it has to happen before the read.
        sf_close(f);

        ASSERT_TRUE(vokhost::readBuffer("sound", path)) << c.file;
        const BufferData d = *vokhost::bufferData("sound");
        EXPECT_EQ(d.frames, kFrames) << c.file;
        EXPECT_EQ(d.channels, c.channels) << c.file;
        EXPECT_EQ(d.sampleRate, c.rate) << c.file;
        EXPECT_EQ(d.samples, samples) << c.file;
    }
    vokhost::deleteBuffer("sound");

    // "sound" was deleted just above, so finding nothing afterwards shows that a failed read makes
    // no buffer.
    const std::string missing = (dir / "missing.wav").string();
    EXPECT_FALSE(vokhost::readBuffer("sound", missing));
    ASSERT_EQ(vokhost::console().size(), 1u);
    EXPECT_NE(vokhost::console()[0].text.find(missing), std::string::npos);
    EXPECT_EQ(vokhost::findBuffer("sound"), nullptr);
    fs::remove_all(dir);
}

/// Rounds of changes in the stress test: VOK_BUFFER_STRESS, never fewer than 10,000.
long stressRounds() {
    const char* env = std::getenv("VOK_BUFFER_STRESS");
    // Text that is no number counts as 0, so both that and "500" give 10,000 rounds, while "25000"
    // is taken as it is.
    return std::max(10000L, env ? std::atol(env) : 0L);
}

// Every sample holds g, so a block that mixes two versions meets unequal values. A float holds
// whole numbers exactly up to 16,777,216; beyond that neighbouring rounds could look alike.
BufferData stressContents(std::int64_t g) {
    const std::int64_t frames = stressFrames(g);
    const std::int64_t channels = stressChannels(g);
    return {frames, channels, stressRate(g),
            std::vector<float>(static_cast<std::size_t>(frames * channels), float(g))};
}

/// Returns once a whole block has run after the call.
void waitForNextBlock() {
    const std::uint64_t n = vokhost::blockCount();
    // One step is not enough, as it may come from a block already under way. Called at 7, this
    // waits for 9: block 8 may have begun before the call, but the next began after it. Without a
    // running chain the loop would not end.
    while (vokhost::blockCount() < n + 2) {
        std::this_thread::yield();
    }
}

// Each round sets, resizes, fills and deletes the buffer the audio thread reads, each change
// landing wherever the running blocks happen to be; every block must see one whole version of
// the contents, described by matching counts, and each version is read by a block at least once.
TEST_F(HostTest, BufferChangesWhileTheAudioThreadReadsIt) {
    vokhost::setVectorSize(16);
    t_hosttest* x = make("vok.hosttest~");
    vokhost::send(ob(x), "set stress");
    vokhost::send(ob(x), "check 1");
    ASSERT_TRUE(vokhost::startLive());
    const long rounds = stressRounds();
    for (long g = 0; g < rounds; ++g) {
        ASSERT_TRUE(vokhost::setBuffer("stress", stressContents(g)));
        waitForNextBlock();
        ASSERT_TRUE(vokhost::resizeBuffer("stress", stressResized(g), stressChannels(g)));
        waitForNextBlock();
        // The count must follow the resized shape, because fillBuffer refuses any other number of
        // samples.
        const auto n = static_cast<std::size_t>(stressResized(g) * stressChannels(g));
        ASSERT_TRUE(vokhost::fillBuffer("stress", std::vector<float>(n, stressFill(g))));
        waitForNextBlock();
        // No wait follows the deletion, so the next round may set the buffer again before a block
        // notices that it was gone.
        ASSERT_TRUE(vokhost::deleteBuffer("stress"));
    }
    // The chain stops first, so the counters below can be read without the audio thread writing to
    // them.
    vokhost::stopLive();
    EXPECT_EQ(x->tornBlocks, 0);
    // Three waits a round give at least three blocks that read the buffer: 30,000 for 10,000
    // rounds.
    EXPECT_GE(x->checkedBlocks, 3 * rounds);
    const LockCounts counts = vokhost::lockCounts();
    EXPECT_EQ(counts.locks, counts.unlocks);
    // A block whose claim failed, during a change or after the deletion, counts on neither side.
    EXPECT_EQ(counts.locks, x->checkedBlocks);
    EXPECT_TRUE(vokhost::console().empty());
}

} // namespace
