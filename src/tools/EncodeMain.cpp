// velmora-encode SOURCE -quality N [-target S] [-max-bytes N] [-max-side P] [-strip] OUTPUT
// velmora-encode --worker
// Re-encodes a WebP still at the quality (1 to 100) into the same bytes as ImageMagick's
// "convert SOURCE -quality N OUTPUT". As a worker it takes one file after another from the reduce
// run over the socket it finds as its descriptor 3, and keeps nothing from one to the next, except
// the decoded pixels of a source that the run says may come again, for its very same bytes, and
// their colours as its last lossy encoding took them; a request without an output only decodes
// its source to keep it so. With a target score it finds the lowest quality, from N up, whose
// output scores at least that, and says which beside the output. It uses libwebp alone, so that
// it starts at once and runs within the children's address-space limit in every build.
#include "StillEncoder.h"
#include "StillSearch.h"
#include "reduce/WorkerProtocol.h"
#include "tools/ForeignDecoder.h"
#include "tools/QualitySearch.h"
#include "tools/ToolFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
int fail(const std::string& message)
{
    // A damaged original is said in the run's own words.
    if (message == ForeignDamaged) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    std::fprintf(stderr, "velmora-encode: %s\n", message.c_str());
    return 1;
}

// Reads an open regular file from its start.
bool readOpenFile(int fd, std::vector<uint8_t>& bytes)
{
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    bytes.resize(size_t(status.st_size));
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + at, bytes.size() - at, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        at += size_t(got);
    }
    bytes.resize(at);
    return true;
}

// Writes the output where the request names it, never through a link that is there.
bool writeOutput(const char* path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int error = put < 0 ? errno : ENOSPC;
            ::close(fd);
            errno = error;
            return false;
        }
        at += size_t(put);
    }
    return ::close(fd) == 0;
}

// Why a picture of another format gives no output: the original is better kept as it is.
constexpr const char* WouldNotBeSmaller = "a WebP would not be smaller";

// The decoded source at the quality, or at the lowest from it that reaches the target, into the
// output.
template <typename Write>
int convertAsIs(const DecodedStill& still, int quality, double target, int threads,
                const char* output, const Write& write, LossyInput* input)
{
    if (target <= 0) {
        const StillEncoding encoding = EncodeStill(still, quality, threads, input);
        if (!encoding.error.empty())
            return fail(encoding.error);
        if (!write(output, encoding.bytes))
            return fail(std::string(output) + ": " + std::strerror(errno));
        return 0;
    }
    const SearchedStill found = SearchStill(still, target, quality);
    if (!found.encoding.error.empty())
        return fail(found.encoding.error);
    // The source itself is no WebP output for a picture of another format.
    if (found.quality == 0 && still.foreign) {
        std::fprintf(stderr, "%s\n", WouldNotBeSmaller);
        return 1;
    }
    if (!write(output, found.encoding.bytes) ||
        !writeLook(output, WorkerProtocol::LookSuffix, found.quality, found.score))
        return fail(std::string(output) + ": " + std::strerror(errno));
    if (std::getenv("VELMORA_SEARCH_TRACE"))
        std::fprintf(stderr, "velmora-encode: quality %d score %.6f encodes %d strips %d\n",
                     found.quality, found.score, found.encodes, found.stripEncodes);
    return 0;
}

// The same made to fit: scaled down to the largest side, without camera data, and at the highest
// quality from the one given (or the look's, when that fits) whose saved file is at most so many
// bytes. The source itself is never the output: it does not fit as asked, or it would have been
// kept by the run.
template <typename Write>
int convertToFit(DecodedStill& decoded, int quality, double target, const WorkerProtocol::Fit& fit,
                 int threads, const char* output, const Write& write, LossyInput* input)
{
    decoded.keepCameraData = fit.stripCameraData == 0;
    DecodedStill scaled;
    DecodedStill* still = &decoded;
    if (fit.maxSide > 0 && (decoded.width > fit.maxSide || decoded.height > fit.maxSide)) {
        if (const std::string error = ScaleStill(decoded, fit.maxSide, scaled); !error.empty())
            return fail(error);
        still = &scaled;
        // The colours kept are those of the source's own pixels.
        input = nullptr;
    }
    if (fit.maxBytes <= 0 && target <= 0)
        return convertAsIs(*still, quality, target, threads, output, write, input);

    constexpr int HighestLossy = 99;
    const double added = double(BytesAddedOnSaving(*still));
    std::map<int, StillEncoding> made;
    std::string error;
    const auto encodeAt = [&](int at) -> const StillEncoding& {
        auto found = made.find(at);
        if (found == made.end()) {
            found = made.emplace(at, EncodeStill(*still, at, threads, input)).first;
            if (!found->second.error.empty())
                error = found->second.error;
            if (std::getenv("VELMORA_SEARCH_TRACE"))
                std::fprintf(stderr, "velmora-encode: fit tried quality %d: %zu bytes\n", at,
                             found->second.bytes.size());
        }
        return found->second;
    };
    const auto sizeAt = [&](int at) {
        const StillEncoding& encoding = encodeAt(at);
        return encoding.error.empty() ? double(encoding.bytes.size()) + added : -1.0;
    };
    const auto fits = [&](size_t bytes) {
        return fit.maxBytes <= 0 || double(bytes) + added <= double(fit.maxBytes);
    };

    // The look first, when one is asked for: its quality stands when it fits.
    int highest = quality >= 100 ? 100 : HighestLossy;
    if (target > 0) {
        SearchedStill found = SearchStill(*still, target, quality);
        if (!found.encoding.error.empty())
            return fail(found.encoding.error);
        // Quality 0 hands back the source itself: it stands where it is what was asked for (the
        // run takes its camera data out), and a lossless encoding of the picture otherwise.
        const bool sourceStands =
            still == &decoded && !decoded.foreign &&
            (fit.maxBytes <= 0 || SourceBytesAsSaved(decoded) <= size_t(fit.maxBytes));
        if (found.quality == 0 && !sourceStands) {
            found.quality = 100;
            found.encoding = encodeAt(100);
            if (!error.empty())
                return fail(error);
            found.score = ScoreEncoding(*still, found.encoding.bytes);
        }
        if (found.quality == 0) {
            if (!write(output, found.encoding.bytes) ||
                !writeLook(output, WorkerProtocol::LookSuffix, 0, found.score))
                return fail(std::string(output) + ": " + std::strerror(errno));
            return 0;
        }
        if (fits(found.encoding.bytes.size())) {
            if (!write(output, found.encoding.bytes) ||
                !writeLook(output, WorkerProtocol::LookSuffix, found.quality, found.score))
                return fail(std::string(output) + ": " + std::strerror(errno));
            return 0;
        }
        highest = std::min(std::max(quality, found.quality - 1), HighestLossy);
    }

    // A lossless source may fit losslessly, which is the best quality there is.
    int chosen = -1;
    std::map<int, double> sizes;
    if (still->lossless && highest >= HighestLossy && target <= 0) {
        if (sizeAt(100) < 0)
            return fail(error);
        if (fits(encodeAt(100).bytes.size()))
            chosen = 100;
    }
    if (chosen < 0) {
        const int lowest = std::min(quality, highest);
        chosen = HighestFitting(sizeAt, double(fit.maxBytes), lowest, highest,
                                std::clamp(75, lowest, highest), sizes);
        if (!error.empty())
            return fail(error);
        if (chosen < lowest) {
            // The source as it stands may fit where no encoding does: the run keeps it.
            if (still == &decoded && !decoded.foreign &&
                SourceBytesAsSaved(decoded) <= size_t(fit.maxBytes)) {
                const std::vector<uint8_t> source(decoded.data, decoded.data + decoded.length);
                if (!write(output, source) ||
                    !writeLook(output, WorkerProtocol::LookSuffix, 0, WorkerProtocol::NoScore))
                    return fail(std::string(output) + ": " + std::strerror(errno));
                return 0;
            }
            std::fprintf(stderr, "%s\n",
                         DoesNotFit(fit.maxBytes, lowest, int64_t(sizes[lowest])).c_str());
            return 1;
        }
    }
    // Where the cap falls between this quality and the next, libwebp takes a quality between
    // them: the bytes left under the cap go to the picture.
    StillEncoding between;
    if (chosen < highest && chosen < HighestLossy && sizes.contains(chosen + 1)) {
        const double low = std::log(sizes[chosen]);
        const double high = std::log(sizes[chosen + 1]);
        const double share = (std::log(double(fit.maxBytes)) - low) / std::max(high - low, 1e-9);
        // One try only, and only where a good part of the step is left: each costs a whole
        // encoding.
        if (share > 0.3) {
            between =
                EncodeStill(*still, chosen, threads, input, float(std::min(0.9 * share, 0.95)));
            if (!between.error.empty() || !fits(between.bytes.size()))
                between = {};
        }
    }
    const StillEncoding& encoding = between.bytes.empty() ? encodeAt(chosen) : between;
    const double score =
        target > 0 ? ScoreEncoding(*still, encoding.bytes) : WorkerProtocol::NoScore;
    if (!write(output, encoding.bytes) ||
        !writeLook(output, WorkerProtocol::LookSuffix, chosen, score))
        return fail(std::string(output) + ": " + std::strerror(errno));
    return 0;
}

template <typename Write>
int convert(DecodedStill& still, int quality, double target, const WorkerProtocol::Fit& fit,
            int threads, const char* output, const Write& write, LossyInput* input = nullptr)
{
    if (fit.any())
        return convertToFit(still, quality, target, fit, threads, output, write, input);
    still.keepCameraData = true;
    return convertAsIs(still, quality, target, threads, output, write, input);
}

// Decodes a JPEG, PNG or still GIF, or else a WebP still (which says what else is wrong).
std::string decodeAnyStill(const uint8_t* data, size_t size, DecodedStill& still, int threads)
{
    const PictureFormat format = FormatOf(data, size);
    return format == PictureFormat::Jpeg || format == PictureFormat::Png ||
                   format == PictureFormat::Gif
               ? DecodeForeign(data, size, still)
               : DecodeStill(data, size, still, threads);
}

// A source with its decoded pixels, which point into its bytes, and their colours as the last
// lossy encoding took them.
struct Source
{
    std::vector<uint8_t> bytes;
    DecodedStill still;
    LossyInput colours;
};

// One request: its source, passed as a descriptor, converted into its output. A picture that
// does not fit the memory this worker may take fails alone. `kept` is the source of the request
// before, when that one asked to keep it: the very same bytes are not decoded again. What this
// request asks to keep is left there; anything else is let go before the next decode.
int convertOne(int source, const WorkerProtocol::Request& request, std::unique_ptr<Source>& kept)
{
    try {
        std::vector<uint8_t> bytes;
        if (!readOpenFile(source, bytes))
            return fail(std::string("the original cannot be read: ") + std::strerror(errno));
        const int threads = std::clamp(request.threads, 1, 2);
        if (kept && kept->bytes == bytes) {
            // The copy just read is not needed beside the one kept.
            std::vector<uint8_t>().swap(bytes);
        } else {
            kept.reset();
            kept = std::make_unique<Source>();
            kept->bytes = std::move(bytes);
            if (const std::string error =
                    decodeAnyStill(kept->bytes.data(), kept->bytes.size(), kept->still, threads);
                !error.empty()) {
                kept.reset();
                return fail(error);
            }
        }
        // A request without an output only readies the source for the next one.
        const bool ready = request.output[0] == 0;
        int status = 0;
        if (!ready) {
            status = convert(kept->still, request.quality, request.target, request.fit, threads,
                             request.output, writeOutput, &kept->colours);
        } else if (const std::string error = PrepareLossyInput(kept->still, threads, kept->colours);
                   !error.empty()) {
            status = fail(error);
        }
        // A lossless encoding may clear the colour of transparent pixels in place: pixels it had
        // are not used again. Nor is a huge picture held while the worker waits.
        const bool untouched =
            ready || request.target > 0 ||
            (request.quality < 100 && (request.fit.maxBytes <= 0 || !kept->still.lossless));
        const bool modest = uint64_t(kept->still.width) * uint64_t(kept->still.height) * 4 <=
                            WorkerProtocol::KeepSourceUpToBytes;
        if (!request.keepSource || !untouched || !modest)
            kept.reset();
        return status;
    } catch (const std::bad_alloc&) {
        kept.reset();
        return fail("the picture does not fit in the converter's memory");
    }
}

// Answers requests until the run closes its end of the socket.
int serve()
{
    constexpr int Socket = WorkerProtocol::SocketFd;
    std::unique_ptr<Source> kept;
    for (;;) {
        WorkerProtocol::Request request;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec part{&request, sizeof request};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(Socket, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 ? 0 : 1;
        int source = -1;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
                header->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&source, CMSG_DATA(header), sizeof(int));
        }
        WorkerProtocol::Answer answer;
        if (size_t(got) != sizeof request || source < 0 || request.quality < 1 ||
            request.quality > 100 || request.fit.maxBytes < 0 ||
            (request.fit.maxBytes > 0 && request.fit.maxBytes < WorkerProtocol::LeastMaxBytes) ||
            (request.fit.maxSide != 0 && (request.fit.maxSide < WorkerProtocol::LeastMaxSide ||
                                          request.fit.maxSide > WorkerProtocol::MostMaxSide)) ||
            (request.target != 0 && !(request.target >= 0.5 && request.target <= 1)) ||
            ::memchr(request.output, 0, sizeof request.output) == nullptr)
            answer.status = fail("the request is not one this converter understands");
        else
            answer.status = convertOne(source, request, kept);
        if (source >= 0)
            ::close(source);
        while (::send(Socket, &answer, sizeof answer, MSG_NOSIGNAL) < 0) {
            if (errno != EINTR)
                return 1;
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], WorkerProtocol::Argument) == 0)
        return serve();
    const ToolArguments arguments = parseToolArguments(argc, argv);
    if (!arguments.error.empty())
        return fail(arguments.error);
    std::vector<uint8_t> source;
    if (!readFile(arguments.source, source))
        return fail(std::string(arguments.source) + ": " + std::strerror(errno));
    DecodedStill still;
    if (const std::string error = decodeAnyStill(source.data(), source.size(), still, 1);
        !error.empty())
        return fail(error);
    return convert(still, arguments.quality, arguments.target, arguments.fit, 1, arguments.output,
                   [](const char* path, const std::vector<uint8_t>& bytes) {
                       return writeFile(path, bytes.data(), bytes.size());
                   });
}
