// cfb tests: random sequences of creates (with name clashes), interleaved writes and closes in any
// order, checked against a model of what the file must hold; and files written on many threads.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "support/cfb_reader.h"
#include "support/output_files.h"
#include "writer_support.h"

using namespace cfbtest;
namespace rd = olmtest::cfb;

namespace {

// Nodes refer to one another by index in one vector, because push_back may move them and would
// break pointers. Index 0 is the root. Indexes are not reused: a replaced node stays in the
// vector, so a handle still pointing at it can look up what to expect.
struct ModelNode {
    std::string name;
    bool storage = false;
    // Cleared by kill() when a newer entry takes the name of this node or of a storage above it.
    bool alive = true;
    std::vector<uint8_t> data;
    std::map<std::string, int> children; // by upper-cased name
    int parent = -1;
};

// The cast matters: toupper is undefined for a negative char. Two names that differ only in case,
// like the first two in the test's list, get one key and so clash.
std::string upper(std::string s) {
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Marks the whole subtree, since a handle below a replaced storage must be refused too. The
// parent's map still holds the dead child afterwards; the caller overwrites that slot.
void kill(std::vector<ModelNode> &nodes, int id) {
    nodes[size_t(id)].alive = false;
    for (auto &[key, child] : nodes[size_t(id)].children) kill(nodes, child);
}

// Follows only the children maps, so a replaced node, whose slot now holds the newer one, is not
// collected. The root adds no entry of its own.
void collect(const std::vector<ModelNode> &nodes, int id, const std::string &path, Model &model) {
    for (const auto &[key, child] : nodes[size_t(id)].children) {
        const ModelNode &n = nodes[size_t(child)];
        const std::string p = path.empty() ? n.name : path + "/" + n.name;
        if (n.storage) {
            model.storage(p);
            collect(nodes, child, p, model);
        } else {
            model.stream(p, n.data);
        }
    }
}

} // namespace

TEST(CfbRandom, OperationSequencesMatchTheModel) {
    const char *names[] = {"__substg1.0_0E04001F", "__SUBSTG1.0_0e04001f", "__recip_version1.0_#00000000",
                           "__properties_version1.0", "__substg1.0_37010102", "a"};
    // Each sequence also runs with a directory that spills every closed storage at once, whose
    // closed handles are released (so the sequence no longer picks them).
    for (const bool spill : {false, true})
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        // The seed is enough to repeat a failing sequence, as mt19937 gives the same numbers on
        // every platform.
        SCOPED_TRACE("seed " + std::to_string(seed) + (spill ? ", spilling" : ""));
        std::mt19937 rng(seed);
        olmtest::MemoryOutput out({.seekable = seed % 5 != 0});
        IOObject *root = openRoot(out.object());
        const uint32_t inMemory = 0;
        if (spill) {
            ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_DIRECTORY_MEMORY, &inMemory), IO_OK);
        }
        std::vector<ModelNode> nodes(1);
        nodes[0].storage = true;
        struct Open {
            IOObject *h;
            int node;
            bool closed;
        };
        // The loop never closes or erases the root handle, so the list is never empty and the
        // modulo below never divides by zero.
        std::vector<Open> handles{{root, 0, false}};
        const int ops = 10 + int(rng() % 80);
        for (int op = 0; op < ops; ++op) {
            const size_t pickAt = rng() % handles.size();
            Open &pick = handles[pickAt];
            const ModelNode &target = nodes[size_t(pick.node)];
            const uint32_t what = rng() % 10;
            // Without spilling, a closed handle stays in the list and may be picked again, so a
            // second close must return IO_OK as well.
            if (target.storage && pick.h != root && what < 2) {
                EXPECT_EQ(pick.h->close(pick.h), IO_OK);
                pick.closed = true;
                if (spill) handles.erase(handles.begin() + std::ptrdiff_t(pickAt));
            } else if (target.storage) {
                const std::string name = names[rng() % std::size(names)];
                const bool asStorage = rng() % 3 == 0;
                int32_t rc = 0;
                IOObject *h = create(pick.h, name, asStorage ? IO_KIND_STORAGE : IO_KIND_STREAM, &rc);
                // Closed is tested before replaced: a handle that is both must report IO_E_CLOSED.
                // Closing a storage does not count as closing its children, whose handles stay
                // usable.
                const int32_t expect = pick.closed ? IO_E_CLOSED : !target.alive ? IO_E_REPLACED : IO_OK;
                ASSERT_EQ(rc, expect);
                if (h == nullptr) continue;
                const int parent = pick.node; // `pick` and `target` may move below
                auto &kids = nodes[size_t(parent)].children;
                // The older entry dies whatever its kind, so a stream may replace a storage with
                // its whole subtree, and the reverse.
                if (auto it = kids.find(upper(name)); it != kids.end()) kill(nodes, it->second);
                ModelNode n;
                n.name = name;
                n.storage = asStorage;
                n.parent = parent;
                nodes.push_back(n);
                // Looks the parent up again because push_back may have moved the nodes, leaving
                // `kids` dangling.
                nodes[size_t(parent)].children[upper(name)] = int(nodes.size() - 1);
                handles.push_back({h, int(nodes.size() - 1), false});
            } else if (what < 3) {
                EXPECT_EQ(pick.h->close(pick.h), IO_OK);
                pick.closed = true;
                if (spill) handles.erase(handles.begin() + std::ptrdiff_t(pickAt));
            } else {
                // One write in four may reach 8999 bytes, so streams end up on both sides of the
                // 4096-byte cutoff; zero lengths occur too.
                const size_t n = rng() % 4 == 0 ? rng() % 9000 : rng() % 300;
                const std::vector<uint8_t> bytes = pattern(n, rng());
                const int32_t expect = pick.closed ? IO_E_CLOSED : !target.alive ? IO_E_REPLACED : IO_OK;
                ASSERT_EQ(put(pick.h, bytes), expect);
                if (expect == IO_OK) {
                    ModelNode &m = nodes[size_t(pick.node)];
                    m.data.insert(m.data.end(), bytes.begin(), bytes.end());
                }
            }
        }
        // Half the time the children are closed first, else the root goes first.
        const bool rootFirst = seed % 2 == 0;
        int32_t rootRc = rootFirst ? root->close(root) : IO_OK;
        for (Open &o : handles)
            if (o.h != root && !o.closed) o.h->close(o.h);
        if (!rootFirst) rootRc = root->close(root);
        ASSERT_EQ(rootRc, IO_OK);

        Model model;
        collect(nodes, 0, "", model);
        const rd::Document doc = rd::read(out.bytes());
        ASSERT_TRUE(doc.ok()) << doc.problemText();
        EXPECT_EQ(linesOf(doc), model.lines());
    }
}

// Files written on several threads at once share nothing (run under TSan with the label).
TEST(CfbThreads, IndependentFilesInParallel) {
    constexpr int kThreads = 8;
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed. A later failure in the same thread overwrites the earlier one.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            for (int f = 0; f < 20; ++f) {
                olmtest::MemoryOutput out;
                IOObject *root = openRoot(out.object());
                // Sizes run from 1000 to 10500 bytes and cross the cutoff between f = 6 (4000) and
                // f = 7 (4500). The seed differs for every file, so bytes leaking from one file to
                // another would show.
                std::vector<uint8_t> body = pattern(size_t(1000 + 500 * f), uint32_t(t * 100 + f));
                IOObject *s = stream(root, "__substg1.0_1000001F");
                put(s, body);
                IOObject *r = storage(root, "__recip_version1.0_#00000000");
                IOObject *p = stream(r, "__properties_version1.0");
                put(p, body.data(), 8);
                p->close(p);
                r->close(r);
                s->close(s);
                root->close(root);
                const rd::Document doc = rd::read(out.bytes());
                if (!doc.ok() || doc.find("__substg1.0_1000001F") == nullptr ||
                    doc.find("__substg1.0_1000001F")->data != body)
                    failures[size_t(t)] = "thread " + std::to_string(t) + " file " + std::to_string(f) + "\n" + doc.problemText();
            }
        });
    // Joining first makes the slots safe to read, and keeps the test's assertions on the main
    // thread.
    for (std::thread &th : threads) th.join();
    for (const std::string &f : failures) EXPECT_EQ(f, "");
}
