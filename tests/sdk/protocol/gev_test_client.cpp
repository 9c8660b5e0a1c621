// A command-line GigE Vision client built on the protocol layer, for interoperability tests
// against an independent GigE Vision device. Prints one JSON object on stdout.
//
//   gev-test-client discover [--local IP] [--target IP] [--timeout MS]
//   gev-test-client control IP [--read ADDR]... [--write ADDR=VALUE]... [--xml FILE]
//                   [--heartbeat MS]
//   gev-test-client stream IP --packet P --frames N [--set ADDR=VALUE]... --start ADDR=VALUE
//                   --stop ADDR=VALUE [--resend] [--packet-socket] [--check ramp|diagonal] [--dump FILE]
//                   [--timeout S]
// Register addresses and values accept 0x prefixes. Only the given registers are accessed.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gev/GvcpClient.h"
#include "gev/GvspCodec.h"
#include "gev/GvspReceiver.h"

using namespace kelo::gev;

namespace {

// Base 0 lets strtoul choose the radix from the prefix: "0x1F" gives 31, "31" gives 31, but "010"
// is octal and gives 8. Text without digits gives 0.
uint32_t num(const std::string& s) { return uint32_t(std::strtoul(s.c_str(), nullptr, 0)); }

// Splits at the first '=', so "0xA014=1" becomes {0xA014, 1}. Without '=' the whole text is the
// address and the value is 0.
std::pair<uint32_t, uint32_t> pair(const std::string& s) {
    size_t eq = s.find('=');
    return {num(s.substr(0, eq)), eq == std::string::npos ? 0 : num(s.substr(eq + 1))};
}

// Makes device-supplied text fit inside a JSON string. Control characters become spaces instead of
// escapes; the unsigned cast keeps bytes from 0x80 up from comparing as negative, so they pass
// through unchanged.
std::string esc(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '"' || c == '\\') { o += '\\'; o += c; }
        else if (static_cast<unsigned char>(c) < 0x20) o += ' ';
        else o += c;
    }
    return o;
}

// User plus system time of the whole process, so the receiver's threads are included. cmdStream
// uses the difference between two calls.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int cmdDiscover(int argc, char** argv) {
    DiscoveryOptions o;
    o.localIp = 0x7F000001;
    o.timeoutMs = 500;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--local" && i + 1 < argc) parseIPv4(argv[++i], o.localIp);
        else if (a == "--target" && i + 1 < argc) parseIPv4(argv[++i], o.target);
        else if (a == "--timeout" && i + 1 < argc) o.timeoutMs = std::atoi(argv[++i]);
    }
    Result r;
    auto found = discover(o, &r);
    printf("{\"result\":\"%s\",\"devices\":[", resultName(r.code));
    for (size_t i = 0; i < found.size(); ++i) {
        const auto& d = found[i].identity;
        printf("%s{\"ip\":\"%s\",\"from\":\"%s:%u\",\"manufacturer\":\"%s\",\"model\":\"%s\",\"serial\":\"%s\",\"version\":\"%s\"}",
               i ? "," : "", formatIPv4(d.ip).c_str(), formatIPv4(found[i].from.ip).c_str(), found[i].from.port,
               esc(d.manufacturer).c_str(), esc(d.model).c_str(), esc(d.serial).c_str(), esc(d.deviceVersion).c_str());
    }
    printf("]}\n");
    return r.ok() ? 0 : 1;
}

// Runs the options in command-line order, so a --read placed after a --write sees the device as
// that write left it. Each step appends one JSON fragment to out, and the object is printed in one
// go after control has been released.
int cmdControl(const std::string& ip, int argc, char** argv) {
    uint32_t dev;
    if (!parseIPv4(ip, dev)) return 2;
    GvcpClient cl;
    if (!cl.open(dev, kGvcpPort, 0x7F000001).ok()) return 1;
    std::vector<std::string> out;
    bool ok = true;
    // A refused request does not end the run: the steps below are still tried and reported, and
    // the refusal shows up in the exit status at the end.
    Result ctl = cl.requestControl();
    out.push_back(std::string("\"control\":\"") + resultName(ctl.code) + "\"");
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--read" && i + 1 < argc) {
            uint32_t addr = num(argv[++i]), v = 0;
            Result r = cl.readRegister(addr, v);
            char b[96];
            if (r.ok()) snprintf(b, sizeof b, "\"read_0x%X\":%u", addr, v);
            else snprintf(b, sizeof b, "\"read_0x%X\":\"%s\"", addr, resultName(r.code));
            ok = ok && r.ok();
            out.push_back(b);
        } else if (a == "--write" && i + 1 < argc) {
            auto p = pair(argv[++i]);
            Result r = cl.writeRegister(p.first, p.second);
            char b[96];
            snprintf(b, sizeof b, "\"write_0x%X\":\"%s\"", p.first, resultName(r.code));
            ok = ok && r.ok();
            out.push_back(b);
        } else if (a == "--xml" && i + 1 < argc) {
            std::string xml, name, url;
            Result r = cl.fetchXml(xml, &name, &url);
            // The file is written whatever the result of the fetch; the "xml" member and the exit
            // status tell whether its content counts.
            std::ofstream(argv[++i], std::ios::binary) << xml;
            out.push_back("\"xml\":\"" + std::string(resultName(r.code)) + "\",\"xml_size\":" + std::to_string(xml.size()) +
                          ",\"xml_name\":\"" + esc(name) + "\",\"url\":\"" + esc(url) + "\"");
            ok = ok && r.ok();
        } else if (a == "--heartbeat" && i + 1 < argc) {
            int ms = std::atoi(argv[++i]);
            std::atomic<bool> lost{false};
            // The callback writes to lost by reference, so the heartbeat has to be stopped before
            // this block ends. A loss is reported in the JSON but does not change ok.
            cl.startHeartbeat(200, [&] { lost = true; });
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            cl.stopHeartbeat();
            uint32_t ccp = 0;
            cl.readRegister(reg::kCcp, ccp);
            out.push_back("\"heartbeat_lost\":" + std::string(lost ? "true" : "false") + ",\"ccp_after\":" + std::to_string(ccp));
        }
    }
    // The release result is reported but has no part in the exit status, which depends on the
    // control request, reads, writes and the XML fetch.
    out.push_back(std::string("\"release\":\"") + resultName(cl.releaseControl().code) + "\"");
    printf("{");
    for (size_t i = 0; i < out.size(); ++i) printf("%s%s", i ? "," : "", out[i].c_str());
    printf("}\n");
    return ok && ctl.ok() ? 0 : 1;
}

// Takes control, applies the --set writes, readies the receiver, points the device's stream
// channel at it and writes the start register. The loop then counts and checks blocks until enough
// have been seen or time runs out. Returns 2 for bad arguments and 1 for a failed setup or a bad
// stream.
int cmdStream(const std::string& ip, int argc, char** argv) {
    uint32_t dev;
    if (!parseIPv4(ip, dev)) return 2;
    uint32_t packet = 1400, frames = 50;
    double timeout = 10;
    bool resend = false, packetSocket = false;
    std::string check, dump;
    std::vector<std::pair<uint32_t, uint32_t>> sets;
    std::pair<uint32_t, uint32_t> start{0, 0}, stop{0, 0};
    bool haveStart = false, haveStop = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value it returns. A missing value yields an empty string, which num
        // and atof turn into 0.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--packet") packet = num(next());
        else if (a == "--frames") frames = num(next());
        else if (a == "--timeout") timeout = std::atof(next().c_str());
        else if (a == "--resend") resend = true;
        else if (a == "--packet-socket") packetSocket = true;
        else if (a == "--check") check = next();
        else if (a == "--dump") dump = next();
        else if (a == "--set") sets.push_back(pair(next()));
        else if (a == "--start") { start = pair(next()); haveStart = true; }
        else if (a == "--stop") { stop = pair(next()); haveStop = true; }
    }
    // Checked before a socket is opened or control is taken, so a wrong command line leaves the
    // device untouched.
    if (!haveStart || !haveStop) { fprintf(stderr, "--start and --stop are required\n"); return 2; }
    GvcpClient cl;
    if (!cl.open(dev, kGvcpPort, 0x7F000001).ok() || !cl.requestControl().ok()) {
        printf("{\"error\":\"no control\"}\n");
        return 1;
    }
    std::atomic<bool> lost{false};
    cl.startHeartbeat(500, [&] { lost = true; });
    // Written before the stream channel is set up and started, so image size and similar settings
    // are in place for the first frame. The first failing write ends the run.
    for (auto& s : sets) {
        if (!cl.writeRegister(s.first, s.second).ok()) {
            printf("{\"error\":\"write 0x%X failed\"}\n", s.first);
            return 1;
        }
    }
    // The receive callback uses mu, cv and results. They are declared before rx and so are
    // destroyed after it.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<RxBuffer> done;
    std::vector<ReceivedBlock> results;
    GvspReceiver rx;
    ReceiverConfig rc;
    rc.localIp = 0x7F000001;
    rc.packetSize = packet;
    rc.device = Endpoint{dev, kGvcpPort};
    rc.resendEnabled = resend;
    rc.usePacketSocket = packetSocket;
    uint32_t complete = 0, incomplete = 0, corrupt = 0, wraps = 0;
    // lastId 0 means that no block has been seen yet; this works because 16-bit ids wrap to 1 and
    // skip 0.
    uint64_t lastId = 0, bytes = 0, resent = 0, skipped = 0;
    std::vector<uint64_t> firstIds;
    size_t capacity = 0;
    std::vector<std::unique_ptr<uint8_t[]>> pool;
    auto t0 = std::chrono::steady_clock::now(), t1 = t0;
    double cpu0 = 0, cpu1 = 0;
    uint32_t counted = 0;
    // Compares one byte per pixel in rows of exactly w bytes. For "ramp", x 200, y 100 and block 5
    // sum to 305, so 49 is expected. An unknown check name passes once the size test has passed.
    auto verify = [&](const ReceivedBlock& b) -> bool {
        const uint8_t* p = b.buffer.data;
        uint32_t w = b.leader.sizeX, h = b.leader.sizeY;
        // Keeps the loops below inside the buffer when the leader announces an odd size. Widening
        // to size_t first stops the product from overflowing 32 bits.
        if (!w || !h || size_t(w) * h > b.buffer.capacity) return false;
        if (check == "ramp") {
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    if (p[size_t(y) * w + x] != uint8_t(x + y + b.blockId)) return false;
        } else if (check == "diagonal") {
            // A diagonal ramp modulo 255 from the first pixel: (p0 + x + y) mod 255.
            uint32_t p0 = p[0];
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    if (p[size_t(y) * w + x] != uint8_t((p0 + x + y) % 255)) return false;
        }
        return true;
    };
    // The callback just moves the block into results under the lock. Checking and dumping are left
    // to the loop below, so they do not hold up reception.
    if (!rx.open(rc, [&](ReceivedBlock&& b) {
            std::lock_guard<std::mutex> l(mu);
            results.push_back(std::move(b));
            cv.notify_all();
        })) {
        printf("{\"error\":\"receiver\"}\n");
        return 1;
    }
    // The payload size is not known before the first leader: buffers take the largest frame.
    // Left uninitialised: pages are touched only by the frames that use them.
    capacity = 8u << 20;
    uint32_t payload = 0;
    for (int i = 0; i < 32; ++i) {
        pool.emplace_back(new uint8_t[capacity]);
        // The receiver gets a raw pointer while pool keeps ownership, so pool has to stay alive as
        // long as the receiver may write.
        rx.queueBuffer({pool.back().get(), capacity, nullptr});
    }
    // Started with its buffers queued before the device learns where to send, so the first packets
    // find a listener.
    rx.start();
    // Packet size and destination come before the start register, so the device does not begin
    // with an unset channel. After a failure the remaining writes are skipped and r keeps the
    // first error.
    Result r = cl.writeRegister(reg::scps(0), packet);
    if (r.ok()) r = cl.writeRegister(reg::scda(0), 0x7F000001);
    if (r.ok()) r = cl.writeRegister(reg::scp(0), rx.port());
    if (r.ok()) r = cl.writeRegister(start.first, start.second);
    if (!r.ok()) {
        printf("{\"error\":\"stream setup: %s\"}\n", resultName(r.code));
        return 1;
    }
    // One limit for the whole run, not for each frame.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    uint32_t seen = 0;
    while (seen < frames && std::chrono::steady_clock::now() < deadline) {
        std::vector<ReceivedBlock> batch;
        {
            std::unique_lock<std::mutex> l(mu);
            // The 50 ms limit brings the loop back to its deadline test even when no block
            // arrives. Swapping the vector empties results in one step, so the batch is processed
            // without holding mu.
            cv.wait_for(l, std::chrono::milliseconds(50), [&] { return !results.empty(); });
            batch.swap(results);
        }
        for (auto& b : batch) {
            // A batch may hold more blocks than are still wanted. The surplus goes back uncounted,
            // so seen stops exactly at frames.
            if (seen >= frames) { rx.queueBuffer(b.buffer); continue; }
            // Timing starts at the first block, which leaves setup out of the rates. That block is
            // not in counted: 50 frames give 49 intervals.
            if (seen == 0) { t0 = std::chrono::steady_clock::now(); cpu0 = cpuSeconds(); }
            ++seen;
            if (firstIds.size() < 3) firstIds.push_back(b.blockId);
            // Blocks that never reached the callback (dropped whole or lost). 16-bit ids wrap
            // 65535 -> 1; an id just behind the last one is a late (incomplete) block.
            if (lastId) {
                // ahead is the number of ids missing before this block. After 10, block 13 gives
                // 13 - 11 = 2. After 65534, block 2 gives 2 + 65535 - 65535 = 2, for the missing
                // 65535 and 1.
                uint64_t expect = nextBlockId(lastId, lastId > 0xFFFF);
                uint64_t ahead = b.blockId >= expect ? b.blockId - expect
                                                     : (lastId <= 0xFFFF ? b.blockId + 0xFFFF - expect : ~0ull);
                if (b.blockId < lastId && lastId - b.blockId < 0x8000) ahead = ~0ull;   // late, not a wrap
                // Half the 16-bit range separates a forward jump from an old or repeated id. A
                // repeat of 10 after 10 gives 65534 and is ignored, and lastId stays where it was.
                if (ahead != ~0ull && ahead < 0x8000) {
                    if (b.blockId < lastId) ++wraps;
                    skipped += ahead;
                    lastId = b.blockId;
                }
            } else {
                lastId = b.blockId;
            }
            resent += b.packetsResent;
            if (b.status == BlockStatus::kComplete) {
                ++complete;
                bytes += b.dataSize;
                payload = uint32_t(b.dataSize);
                if (!check.empty() && !verify(b)) ++corrupt;
                if (!dump.empty()) {
                    std::ofstream(dump, std::ios::binary).write(reinterpret_cast<const char*>(b.buffer.data), std::streamsize(b.dataSize));
                    // Clearing the name makes the first complete block the one that is dumped.
                    dump.clear();
                }
            } else {
                ++incomplete;
            }
            if (seen > 1) ++counted;
            t1 = std::chrono::steady_clock::now();
            cpu1 = cpuSeconds();
            // Returned after the last use of its data, because the receiver may then overwrite it.
            // Without this the 32 buffers would run out.
            rx.queueBuffer(b.buffer);
        }
    }
    // The device is told to stop and its stream port is cleared while control is still held; the
    // receiver, heartbeat and control follow. These results do not affect the exit status.
    cl.writeRegister(stop.first, stop.second);
    cl.writeRegister(reg::scp(0), 0);
    rx.stop();
    cl.stopHeartbeat();
    cl.releaseControl();
    double dt = std::chrono::duration<double>(t1 - t0).count();
    // A single block leaves counted at 0, which would otherwise divide by zero. The mbps figure
    // printed below is in megabytes: 100 fps at 307200 bytes gives 30.7.
    double fps = counted && dt > 0 ? counted / dt : 0;
    printf("{\"frames\":%u,\"complete\":%u,\"incomplete\":%u,\"corrupt\":%u,\"wraps\":%u,\"payload\":%u,"
           "\"first_id\":%llu,\"fps\":%.1f,\"mbps\":%.1f,\"cpu_ms_per_frame\":%.3f,\"resent_packets\":%llu,"
           "\"resend_requests\":%llu,\"heartbeat_lost\":%s,\"dropped\":%llu,\"skipped\":%llu,\"packet_socket\":%s}\n",
           seen, complete, incomplete, corrupt, wraps, payload,
           (unsigned long long)(firstIds.empty() ? 0 : firstIds[0]), fps, fps * payload / 1e6,
           counted ? (cpu1 - cpu0) * 1000 / counted : 0.0, (unsigned long long)resent,
           (unsigned long long)rx.stats().resendRequests.load(), lost ? "true" : "false",
           (unsigned long long)rx.stats().blocksDropped.load(), (unsigned long long)skipped,
           rx.usingPacketSocket() ? "true" : "false");
    // Dropped or skipped blocks and a lost heartbeat are reported in the JSON but do not fail the
    // run by themselves.
    return seen >= frames && incomplete == 0 && corrupt == 0 ? 0 : 1;
}

}  // namespace

// Usage errors return 2, apart from the 1 that a failed command returns. The commands get argv
// without the words already used here: two for discover, three for the others, which also take an
// address.
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: gev-test-client discover|control|stream ...\n");
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "discover") return cmdDiscover(argc - 2, argv + 2);
    if (argc < 3) return 2;
    if (cmd == "control") return cmdControl(argv[2], argc - 3, argv + 3);
    if (cmd == "stream") return cmdStream(argv[2], argc - 3, argv + 3);
    return 2;
}
