#pragma once

// What the reduce run and a converter worker say to each other. The worker finds a socket of
// sequenced packets as its descriptor 3; each request is one packet, with the source's open
// descriptor passed alongside, and the worker answers it with one packet once the file is done.
// The worker ends when the run closes its end. Plain C++, for the converters link no Qt.
#include <cstdint>

namespace WorkerProtocol {
// The argument that starts a converter as a worker.
inline constexpr const char* Argument = "--worker";
inline constexpr int SocketFd = 3;

// A converter given a target score writes, beside its output, a file of the same name with this
// ending: one line of the quality it chose and the score the output reached, as
// "QUALITY SCORE". Quality 0 means that no quality below 100 looks the same and the output is
// the source itself.
inline constexpr const char* LookSuffix = ".look";

// The most decoded pixels, in bytes, that a worker keeps between requests.
inline constexpr uint64_t KeepSourceUpToBytes = uint64_t(256) << 20;

struct Request
{
    int32_t quality = 0;
    // Above 0: the lowest quality, from `quality` up, whose output scores at least this.
    double target = 0;
    // How many cores (one or two) this one file may take: its decode, and a lossy encode, then
    // use a second one, to the same bytes.
    int32_t threads = 1;
    // 1: the same source is likely to come again next, and the worker keeps its decoded pixels
    // until a request with other source bytes comes. Only the very same bytes reuse them.
    int32_t keepSource = 0;
    // Where the output goes, from the worker's folder; ends with a 0 byte. Empty: the worker
    // writes nothing, and only decodes the source to keep it for the next request.
    char output[244] = {};
};

struct Answer
{
    // 0: the output is written; otherwise the worker's error output says why not.
    int32_t status = 1;
};
} // namespace WorkerProtocol
