/*
 * Reads a WebP file's canvas size, loop count, background colour, frame durations and ICC, EXIF
 * and XMP chunks through libwebp's demuxer, so tests can check output without the program's own
 * code. demux fills a Demuxed and sets ok only when the demuxer accepts the bytes.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <webp/demux.h>

// What the test reads off a file with libwebp's demuxer, independently of the program.
struct Demuxed
{
    bool ok = false;
    int width = 0;
    int height = 0;
    int loop = 0;
    quint32 background = 0;
    QList<int> durations;
    QByteArray icc;
    QByteArray exif;
    QByteArray xmp;
};

inline Demuxed demux(const QByteArray& bytes)
{
    Demuxed d;
    const WebPData data{reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (!demuxer)
        return d;
    d.ok = true;
    d.width = int(WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH));
    d.height = int(WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT));
    d.loop = int(WebPDemuxGetI(demuxer, WEBP_FF_LOOP_COUNT));
    d.background = WebPDemuxGetI(demuxer, WEBP_FF_BACKGROUND_COLOR);
    WebPIterator frame;
    // Frames count from 1; the iterator walks them in order and has to be released once done.
    if (WebPDemuxGetFrame(demuxer, 1, &frame)) {
        do
            d.durations.append(frame.duration);
        while (WebPDemuxNextFrame(&frame));
        WebPDemuxReleaseIterator(&frame);
    }
    const auto chunk = [&](const char* fourcc) {
        WebPChunkIterator it;
        QByteArray found;
        // Index 1 takes the first chunk of that kind; a missing chunk leaves the array empty.
        if (WebPDemuxGetChunk(demuxer, fourcc, 1, &it)) {
            found =
                QByteArray(reinterpret_cast<const char*>(it.chunk.bytes), qsizetype(it.chunk.size));
            WebPDemuxReleaseChunkIterator(&it);
        }
        return found;
    };
    d.icc = chunk("ICCP");
    d.exif = chunk("EXIF");
    d.xmp = chunk("XMP ");
    WebPDemuxDelete(demuxer);
    return d;
}
