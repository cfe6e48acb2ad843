/*
 * Exercises the reduce-and-save flow end to end through Form1 and Form2, with WebP fixtures built
 * on the spot by external tools (ImageMagick through RunConvert, img2webp, cwebp, webpmux).
 * SavedFilesTest runs eight pictures through one run and two saves: first under a "-reduced" name
 * into another folder, then over the originals. It checks that each saved file decodes to the same
 * frames, timing and metadata, keeps the original's time and mode, and is never bigger.
 * FullDiskTest, ChangedFilesTest and ReasonsTest check what a save does when writes fail, when
 * files change after the run, and which failure reasons the tool tips give. Every test follows the
 * same call order: queue the dialog answer, click PushButton1, click PushButton2, then read or
 * save through the Form2 that results.
 */
#include "support/AppFixture.h"
#include "support/Demuxed.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <webp/demux.h>

// Real pictures through the real run and the real save, in both naming modes: what is saved
// shows what the original shows, carries its metadata and time, and is never bigger.
namespace {
// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty original.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the program starts, finishes within 60 seconds, exits normally and returns 0. A
// tool that cannot be found or that times out also gives false.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// What a row is expected to show after the run: a smaller file, the original kept unchanged, or
// "Fail to reduce".
enum class Outcome
{
    Reduced,
    Kept,
    Failed
};

struct PictureCase
{
    // Test-name suffix only; the fixture file to load is in `file`.
    const char* name;
    const char* file;
    Outcome outcome;
    // An empty detail matches every tool tip, because QString::contains of an empty string is
    // true.
    const char* detail; // part of the row's tool tip
};

// gtest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of raw struct bytes.
void PrintTo(const PictureCase& row, std::ostream* out)
{
    *out << row.name;
}

// Parameterised over PictureCase; makeFixtures rebuilds every input under in/ for each row, so
// earlier rows' saves over originals never leak into later rows.
class SavedFilesTest : public AppFixture, public ::testing::WithParamInterface<PictureCase>
{
protected:
    // Frames of a small animation: a moving bar over a gradient, optionally half transparent.
    QStringList frames(const QString& stem, int count, bool alpha)
    {
        // Each frame is a 96x64 navy-to-orange gradient with a white bar whose left edge moves 20
        // pixels per frame: frame 2 covers x 40 to 54.
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString path = files.file(QStringLiteral("%1-%2.png").arg(stem).arg(i));
            QStringList arguments{
                QStringLiteral("-size"),
                QStringLiteral("96x64"),
                QStringLiteral("gradient:navy-orange"),
                QStringLiteral("-fill"),
                QStringLiteral("white"),
                QStringLiteral("-draw"),
                QStringLiteral("rectangle %1,10 %2,54").arg(i * 20).arg(i * 20 + 14)};
            // The extra options make the whole alpha channel 60%, so the lossless animation
            // carries real transparency through the save.
            if (alpha)
                arguments << QStringLiteral("-alpha") << QStringLiteral("set")
                          << QStringLiteral("-channel") << QStringLiteral("A")
                          << QStringLiteral("-evaluate") << QStringLiteral("set")
                          << QStringLiteral("60%");
            arguments << path;
            EXPECT_TRUE(RunConvert(arguments));
            paths << path;
        }
        return paths;
    }

    QString animation(const QString& name, const QStringList& options, const QList<int>& durations,
                      bool alpha)
    {
        // One frame per duration, so the durations list alone sets the frame count: {80, 160, 240,
        // 80} gives four frames.
        const QStringList pngs = frames(name, int(durations.size()), alpha);
        QStringList arguments = options;
        for (int i = 0; i < pngs.size(); ++i)
            arguments << QStringLiteral("-d") << QString::number(durations[i]) << pngs[i];
        const QString path = files.file(QStringLiteral("in/") + name);
        arguments << QStringLiteral("-o") << path;
        EXPECT_TRUE(run(QStringLiteral("img2webp"), arguments));
        return path;
    }

    // Every fixture, made afresh, all dated 2021 with mode 0640.
    void makeFixtures()
    {
        files.mkdir(QStringLiteral("in"));
        // Loops 3 times and encodes lossy, so expectFaithful can check that a loop count other
        // than 0 survives the save.
        animation(QStringLiteral("anim-lossy.webp"),
                  {QStringLiteral("-loop"), QStringLiteral("3"), QStringLiteral("-lossy")},
                  {80, 160, 240, 80}, false);
        // Infinite loop (0), lossless, uneven durations and alpha: a second combination of loop,
        // timing and transparency.
        animation(QStringLiteral("anim-lossless-alpha.webp"),
                  {QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-lossless")},
                  {100, 50, 100}, true);
        const QString photoPng = files.file(QStringLiteral("photo.png"));
        // A fixed seed makes the fractal plasma, and so every byte of the photo fixtures, the same
        // on every run.
        EXPECT_TRUE(
            RunConvert({QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                        QStringLiteral("240x160"), QStringLiteral("plasma:fractal"), photoPng}));
        const QString plain = files.file(QStringLiteral("in/photo.webp"));
        // Quality 95 leaves room for the app to make a smaller file, so this row expects Reduced.
        EXPECT_TRUE(run(QStringLiteral("cwebp"),
                        {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("95"),
                         photoPng, QStringLiteral("-o"), plain}));
        // ICC, EXIF and XMP put in with webpmux, one after the other.
        const QString icc = files.write(QStringLiteral("profile.icc"),
                                        QByteArray("an ICC profile of our own ").repeated(8));
        // Only the bytes matter here: expectFaithful compares the saved EXIF chunk with the
        // original's byte for byte.
        const QString exif = files.write(QStringLiteral("exif.bin"),
                                         QByteArray::fromHex("49492a00080000000000") + "velmora");
        const QString xmp = files.write(
            QStringLiteral("xmp.xml"),
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
            "22-rdf-syntax-ns#'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' "
            "dc:creator='Ann' dc:rights='All rights reserved' xmp:Rating='4' "
            "xmlns:xmp='http://ns.adobe.com/xap/1.0/'/></rdf:RDF></x:xmpmeta>");
        const QString tagged = files.file(QStringLiteral("in/tagged.webp"));
        // The first webpmux call reads the plain photo and writes tagged.webp; the next two read
        // and rewrite tagged.webp in place, so all three chunks end up in one file.
        EXPECT_TRUE(run(QStringLiteral("webpmux"), {QStringLiteral("-set"), QStringLiteral("icc"),
                                                    icc, plain, QStringLiteral("-o"), tagged}));
        EXPECT_TRUE(run(QStringLiteral("webpmux"), {QStringLiteral("-set"), QStringLiteral("exif"),
                                                    exif, tagged, QStringLiteral("-o"), tagged}));
        EXPECT_TRUE(run(QStringLiteral("webpmux"), {QStringLiteral("-set"), QStringLiteral("xmp"),
                                                    xmp, tagged, QStringLiteral("-o"), tagged}));
        // A small graphic of few colours, lossless: a lossy re-encoding only makes it bigger.
        const QString graphicPng = files.file(QStringLiteral("graphic.png"));
        EXPECT_TRUE(RunConvert({QStringLiteral("-size"), QStringLiteral("64x64"),
                                QStringLiteral("pattern:checkerboard"), graphicPng}));
        EXPECT_TRUE(run(QStringLiteral("cwebp"),
                        {QStringLiteral("-quiet"), QStringLiteral("-lossless"), graphicPng,
                         QStringLiteral("-o"), files.file(QStringLiteral("in/graphic.webp"))}));
        // Broken containers: junk after the end, and a size field that says less than there is.
        files.write(QStringLiteral("in/trailing-junk.webp"),
                    contents(plain) + "JUNK\x04\0\0\0abcd");
        // The bytes after the end that the RIFF header declares make the container damaged while
        // the image data itself stays intact.
        QByteArray shortSize = contents(plain);
        // Lowers the low byte of the little-endian RIFF size at offset 4, so the header claims
        // less than the file holds.
        shortSize[4] = char(uchar(shortSize[4]) - 2);
        files.write(QStringLiteral("in/short-size.webp"), shortSize);

        // The first half of a JPEG named .webp: ImageMagick fills the rest with grey and exits 0.
        const QString jpeg = files.file(QStringLiteral("photo.jpg"));
        // The output format follows the .jpg extension, giving a real JPEG whose truncated half is
        // then stored under a .webp name.
        EXPECT_TRUE(RunConvert({photoPng, jpeg}));
        const QByteArray jpegBytes = contents(jpeg);
        files.write(QStringLiteral("in/half-a-jpeg.webp"), jpegBytes.left(jpegBytes.size() / 2));

        // One fixed time shared by every input, so each saved file's modification time can be
        // compared with its original's.
        const QDateTime year2021 = QDateTime::fromSecsSinceEpoch(1618000000);
        // Runs after all fixtures exist, so every file under in/ gets the same time and mode; the
        // temporary PNG, JPEG and metadata files outside in/ are left as they are.
        for (const QString& name : QDir(files.file(QStringLiteral("in"))).entryList(QDir::Files)) {
            const QString path = files.file(QStringLiteral("in/") + name);
            QFile file(path);
            // QFileDevice::setFileTime needs an open file, hence the ReadWrite open before it.
            EXPECT_TRUE(file.open(QIODevice::ReadWrite));
            EXPECT_TRUE(file.setFileTime(year2021, QFileDevice::FileModificationTime));
            file.close();
            // A mode that is not the usual default, so the check that saves keep the original's
            // permissions means something.
            EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        }
    }
};

// A saved file against its original: the same picture in time, its metadata, its time.
void expectFaithful(const QString& saved, const QByteArray& original, const QDateTime& time)
{
    const QByteArray bytes = contents(saved);
    const Demuxed source = demux(original);
    const Demuxed copy = demux(bytes);
    ASSERT_TRUE(copy.ok) << saved.toStdString();
    // A whole RIFF file is its little-endian size field plus the 8-byte header: a 1000-byte file
    // must say 992. Files shorter than 8 bytes are expected to be empty.
    EXPECT_EQ(quint32(bytes.size()),
              quint32(bytes.size() >= 8 ? (uchar(bytes[4]) | uchar(bytes[5]) << 8 |
                                           uchar(bytes[6]) << 16 | quint32(uchar(bytes[7])) << 24) +
                                              8
                                        : 0));
    EXPECT_EQ(copy.width, source.width);
    EXPECT_EQ(copy.height, source.height);
    EXPECT_EQ(copy.loop, source.loop);
    EXPECT_EQ(copy.background, source.background);
    // Per-frame durations, so a save that merges, drops or retimes frames fails here even when the
    // first frame looks right.
    EXPECT_EQ(copy.durations, source.durations);
    EXPECT_EQ(copy.icc, source.icc);
    EXPECT_EQ(copy.exif, source.exif);
    EXPECT_EQ(copy.xmp, source.xmp);
    EXPECT_LE(bytes.size(), original.size());
    // The saved file carries the original's time, not the time of the save.
    EXPECT_EQ(QFileInfo(saved).fileTime(QFileDevice::FileModificationTime), time);
}

TEST_P(SavedFilesTest, SavedFileIsTheSamePictureWholeInBothNamingModes)
{
    const PictureCase& c = GetParam();
    makeFixtures();
    const QString source = files.file(QStringLiteral("in/") + QString::fromLatin1(c.file));
    const QByteArray original = contents(source);
    const QDateTime time = QFileInfo(source).fileTime(QFileDevice::FileModificationTime);
    // The inode taken before the run shows at the end whether the source path still names the same
    // file.
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &before), 0);

    // Queues the single source as the file dialog's answer before PushButton1 is clicked.
    platform.fileDialogAnswers.push_back({source});
    click(form1().PushButton1);
    click(form1().PushButton2);
    Form2& results = *form2();
    // One file chosen, so exactly one result row.
    ASSERT_EQ(results.rows().rowCount(), 1);
    const QString after = results.rows().text(0, 2);
    const QString tip = results.rows().data(results.rows().index(0, 2), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QString::fromLatin1(c.detail))) << tip.toStdString();
    switch (c.outcome) {
    case Outcome::Failed:
        EXPECT_EQ(after, QStringLiteral("Fail to reduce"));
        break;
    case Outcome::Kept:
        // A kept row shows column 1's value in column 2, and its result file holds the original's
        // bytes unchanged.
        EXPECT_EQ(after, results.rows().text(0, 1));
        EXPECT_EQ(contents(results.mColFiles[0]), original);
        break;
    case Outcome::Reduced:
        EXPECT_NE(after, QStringLiteral("Fail to reduce"));
        EXPECT_LT(QFileInfo(results.mColFiles[0]).size(), original.size());
        break;
    }

    // "Save x.webp as x-reduced.webp" into another folder.
    const QString out = files.mkdir(QStringLiteral("out"));
    results.Text1->setText(out);
    click(results.PushButton6);
    // Expected name of the copy: "anim-lossy.webp" becomes "anim-lossy-reduced.webp".
    const QString reducedCopy = out + QLatin1Char('/') +
                                QString::fromLatin1(c.file).replace(
                                    QStringLiteral(".webp"), QStringLiteral("-reduced.webp"));
    // "Save x.webp as x.webp" over the original.
    click(results.Option4);
    results.Text1->setText(files.file(QStringLiteral("in")));
    click(results.PushButton6);

    struct stat now;
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &now), 0);
    // A failed row writes no copy and leaves the original untouched, with the same bytes and the
    // same inode.
    if (c.outcome == Outcome::Failed) {
        EXPECT_FALSE(QFileInfo::exists(reducedCopy));
        EXPECT_EQ(contents(source), original);
        EXPECT_EQ(now.st_ino, before.st_ino);
        return;
    }
    // Both saved files are checked against the bytes read before either save, so the second save
    // cannot pass by copying a damaged first one.
    expectFaithful(reducedCopy, original, time);
    expectFaithful(source, original, time);
    // Only the permission bits are compared; st_mode also holds the file-type bits.
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    // A kept original is left alone: the very same file.
    EXPECT_EQ(now.st_ino == before.st_ino, c.outcome == Outcome::Kept);
}

// Eight rows: four expected to shrink, one lossless graphic kept as it is, and three damaged
// inputs that must fail.
INSTANTIATE_TEST_SUITE_P(
    Pictures, SavedFilesTest,
    ::testing::Values(PictureCase{"LossyAnimation", "anim-lossy.webp", Outcome::Reduced, ""},
                      PictureCase{"LosslessAnimationWithAlpha", "anim-lossless-alpha.webp",
                                  Outcome::Reduced, ""},
                      PictureCase{"PhotoWithIccExifXmp", "tagged.webp", Outcome::Reduced, ""},
                      PictureCase{"PlainPhoto", "photo.webp", Outcome::Reduced, ""},
                      PictureCase{"LosslessGraphicKept", "graphic.webp", Outcome::Kept,
                                  "Kept the original: the reduced file was"},
                      PictureCase{"TrailingJunk", "trailing-junk.webp", Outcome::Failed,
                                  "The original file is damaged"},
                      PictureCase{"ShortRiffSize", "short-size.webp", Outcome::Failed,
                                  "The original file is damaged"},
                      PictureCase{"HalfAJpegNamedWebp", "half-a-jpeg.webp", Outcome::Failed,
                                  "The original file is damaged"}),
    CaseName());
} // namespace

namespace {
// Originals on a small file system of their own, nearly full: "Save x.webp as x.webp" over them
// must leave every original as it was and report every row it could not save. Where the test
// may not mount one, a limit on file sizes stands in for the full disk.
class FullDiskTest : public AppFixture
{
protected:
    // MNT_DETACH unmounts lazily, so the tmpfs comes off even if something still holds a file open
    // on it.
    ~FullDiskTest() override
    {
        if (mMounted)
            ::umount2(QFile::encodeName(mDisk).constData(), MNT_DETACH);
    }

    // A folder on a tmpfs of the given size, or an ordinary folder when none can be mounted.
    QString smallDisk(int kilobytes)
    {
        // The mount point is remembered so that the destructor can unmount it.
        mDisk = files.mkdir(QStringLiteral("disk"));
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        // Mounting needs privileges; on failure mMounted stays false and the folder is an ordinary
        // directory on the test's own disk.
        mMounted = ::mount("tmpfs", QFile::encodeName(mDisk).constData(), "tmpfs", 0,
                           options.constData()) == 0;
        return mDisk;
    }

    QString mDisk;
    bool mMounted = false;
};

TEST_F(FullDiskTest, OriginalsStayWholeAndEveryUnsavedRowIsReported)
{
    // A 256 KiB tmpfs leaves room for three photos and little else.
    const QString disk = smallDisk(256);
    QStringList sources;
    QList<QByteArray> originals;
    // Photos that the converter makes smaller, so that each save has something to write.
    for (int i = 0; i < 3; ++i) {
        const QString png = files.file(QStringLiteral("p%1.png").arg(i));
        ASSERT_TRUE(
            RunConvert({QStringLiteral("-seed"), QString::number(i + 1), QStringLiteral("-size"),
                        QStringLiteral("200x150"), QStringLiteral("plasma:fractal"), png}));
        const QString source = disk + QStringLiteral("/photo%1.webp").arg(i);
        // Quality 98 keeps the sources large, so that a reduction at slider value 20 gives
        // something to write.
        ASSERT_TRUE(RunConvert({png, QStringLiteral("-quality"), QStringLiteral("98"), source}));
        sources << source;
        originals << contents(source);
    }
    platform.fileDialogAnswers.push_back(sources);
    click(form1().PushButton1);
    // The slider is set between choosing files and starting the run, so the run reduces at value
    // 20.
    form1().Slider1->setValue(20);
    click(form1().PushButton2);
    Form2& results = *form2();
    ASSERT_EQ(results.rows().rowCount(), 3);
    // Every row is smaller than its original, so a failure later can only come from the full disk
    // and not from a kept original.
    for (int row = 0; row < 3; ++row)
        ASSERT_LT(QFileInfo(results.mColFiles[row]).size(), originals[row].size());

    // Fill the disk but for a few bytes; without a disk of its own, no file may grow past 16
    // bytes during the save.
    rlimit saved{};
    // The current limits are saved before either branch, so they can be put back after the save.
    getrlimit(RLIMIT_FSIZE, &saved);
    if (mMounted) {
        QFile filler(disk + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // QFile buffers writes; flush forces each block out, so running out of space ends the loop
        // instead of hiding in the buffer.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    } else {
        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which would end the test process by default;
        // ignored, the write fails with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops to 16 bytes; keeping the hard limit lets the saved limits be
        // restored afterwards.
        const rlimit limit{16, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    click(results.Option4);
    results.Text1->setText(disk);
    click(results.PushButton6);
    // Restored at once, so that reading the files back and the assertions below are not limited.
    setrlimit(RLIMIT_FSIZE, &saved);

    // One failure report for each of the three rows plus the closing "Done." summary.
    ASSERT_EQ(platform.messages.size(), 4)
        << messageTexts().join(QStringLiteral("|")).toStdString();
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(platform.messages[row].text.contains(ReportAt("Form2.PushButton6_Click", 136)))
            << platform.messages[row].text.toStdString();
        EXPECT_EQ(contents(sources[row]), originals[row]);
    }
    EXPECT_EQ(platform.messages[3].text, QStringLiteral("Done."));
    // Only the originals remain besides the filler: no partly written or temporary files are left.
    // QDir sorts by name by default, which fixes the order for the comparison.
    QStringList left = QDir(disk).entryList(QDir::Files);
    left.removeAll(QStringLiteral("filler"));
    EXPECT_EQ(left, (QStringList{QStringLiteral("photo0.webp"), QStringLiteral("photo1.webp"),
                                 QStringLiteral("photo2.webp")}));
}
} // namespace

namespace {
// Results kept while the files change: a save replaces no file that changed since the run read
// it, nor one that appeared since, but may replace what an earlier save of the same results
// wrote. A listed link stays a link, and a file with two names says so in its tool tip.
class ChangedFilesTest : public AppFixture
{
protected:
    // Column 2's tool tip, where each row's reason is given.
    QString toolTip(const Form2& results, int row) const
    {
        return results.rows().data(results.rows().index(row, 2), Qt::ToolTipRole).toString();
    }

    // The error reports since message `from`, with the save's summary last.
    QStringList reportsSince(qsizetype from) const { return messageTexts().mid(from); }
};

TEST_F(ChangedFilesTest, NothingChangedSinceTheRunIsOverwritten)
{
    // Row order follows the dialog answer: 0 a, 1 b, 2 link, 3 twice.
    const QString a = files.webp(QStringLiteral("in/a.webp"), 96, 64);
    const QString b = files.webp(QStringLiteral("in/b.webp"), 96, 64);
    const QString target = files.webp(QStringLiteral("in/target.webp"), 96, 64);
    const QString link = files.file(QStringLiteral("in/link.webp"));
    // A symbolic link listed in place of its target, to check that saving over it keeps the link.
    ASSERT_TRUE(QFile::link(target, link));
    const QString twice = files.webp(QStringLiteral("in/twice.webp"), 96, 64);
    const QString otherName = files.file(QStringLiteral("twice-too.webp"));
    // A hard link outside in/ gives twice.webp a second name that is not among the listed files.
    ASSERT_EQ(
        ::link(QFile::encodeName(twice).constData(), QFile::encodeName(otherName).constData()), 0);
    const QByteArray aBefore = contents(a);
    const QByteArray targetBefore = contents(target);
    const QByteArray twiceBefore = contents(twice);
    // A read-only file that was there before the run: a real failure, reported as one.
    const QString out = files.mkdir(QStringLiteral("out"));
    // Exists before the run and is made read-only, so saving twice's "-reduced" copy fails with a
    // real permission error.
    const QString readOnly = files.write(QStringLiteral("out/twice-reduced.webp"), "read-only");
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
    platform.fileDialogAnswers.push_back({a, b, link, twice});
    click(form1().PushButton1);
    click(form1().PushButton2);
    Form2& results = *form2();
    ASSERT_EQ(results.rows().rowCount(), 4);

    // Meanwhile a newer a-reduced.webp is written, and b.webp is touched.
    const QString newer = files.write(QStringLiteral("out/a-reduced.webp"), "newer");
    const QByteArray bBefore = contents(b);
    {
        QFile touched(b);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        // Only the time changes; b's bytes stay the same, so the refusal in the later save comes
        // from the time alone.
        ASSERT_TRUE(touched.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000),
                                        QFileDevice::FileModificationTime));
    }

    // The refused save is no error: the row says why, and one box counts what was saved.
    results.Text1->setText(out + QStringLiteral("/"));
    // The same checks hold on a second save: the refused and failed rows repeat, and
    // b-reduced.webp, written by the first save, may be replaced.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        const qsizetype from = platform.messages.size();
        click(results.PushButton6);
        const QStringList shown = reportsSince(from);
        ASSERT_EQ(shown.size(), 2) << shown.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Permission denied: ") + readOnly))
            << shown[0].toStdString();
        EXPECT_TRUE(shown[0].contains(ReportAt("Form2.PushButton6_Click", 136)));
        EXPECT_FALSE(shown[0].contains(QStringLiteral("//"))) << shown[0].toStdString();
        // Of four rows, b and link are saved, a is refused, and twice fails with the permission
        // error reported above.
        EXPECT_EQ(shown[1], QStringLiteral("2 files saved; 1 not saved because it changed since "
                                           "it was reduced. Start Reducing again to reduce it."));
        EXPECT_EQ(toolTip(results, 0),
                  QStringLiteral("Not saved: the destination changed since it was reduced."));
        EXPECT_EQ(contents(newer), QByteArray("newer"));
        EXPECT_EQ(contents(readOnly), QByteArray("read-only"));
        EXPECT_TRUE(contents(out + QStringLiteral("/b-reduced.webp")).startsWith("RIFF"));
    }

    // "Save x.webp as x.webp" over the sources themselves.
    click(results.Option4);
    results.Text1->setText(files.file(QStringLiteral("in")));
    const qsizetype from = platform.messages.size();
    click(results.PushButton6);
    const QStringList shown = reportsSince(from);
    // A single summary box with no error reports: a, link and twice are saved, b is refused.
    EXPECT_EQ(shown, QStringList{QStringLiteral("3 files saved; 1 not saved because it changed "
                                                "since it was reduced. Start Reducing again to "
                                                "reduce it.")});
    EXPECT_EQ(toolTip(results, 1),
              QStringLiteral("Not saved: the source changed since it was reduced."));
    EXPECT_EQ(contents(b), bBefore);
    EXPECT_LT(contents(a).size(), aBefore.size());
    // Saving through the link wrote into the target, which shrank, while link.webp is still a
    // link.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_LT(contents(target).size(), targetBefore.size());
    EXPECT_LT(contents(twice).size(), twiceBefore.size());
    // The other name still holds the old bytes, so the save put a new file under twice.webp
    // instead of writing into the shared one.
    EXPECT_EQ(contents(otherName), twiceBefore);
    EXPECT_TRUE(toolTip(results, 3)
                    .contains(QStringLiteral("1 other name of the file keeps the old picture")))
        << toolTip(results, 3).toStdString();
}
} // namespace

namespace {
// The results window's tool tips give each failure's cause in the words the batch program uses.
class ReasonsTest : public AppFixture
{
};

TEST_F(ReasonsTest, EachFailedRowSaysWhyInItsToolTip)
{
    // The length is given explicitly because the literal contains null bytes, which would end it
    // early.
    QByteArray bomb("RIFF\x1e\0\0\0WEBPVP8X\x0a\0\0\0\x10\0\0\0\xfe\x3f\0\xfe\x3f\0ALPH\0\0\0\0",
                    38);
    const QString tooLarge = files.write(QStringLiteral("bomb.webp"), bomb);
    const QString words = files.write(QStringLiteral("notes.webp"), "just some words\n");
    // Never written, so the run is expected to report it as not found.
    const QString missing = files.file(QStringLiteral("gone.webp"));
    platform.fileDialogAnswers.push_back({tooLarge, words, missing});
    click(form1().PushButton1);
    click(form1().PushButton2);
    Form2& results = *form2();
    ASSERT_EQ(results.rows().rowCount(), 3);
    // Expected first lines of the three tool tips, in dialog order. The pixel count in the first
    // is width times height: 16383 × 16383 = 268,402,689.
    const QStringList expected = {
        QStringLiteral("The picture is too large: 16383 x 16383 pixels, 268,402,689 in all, more "
                       "than the 47,281,245 that the converter's memory holds."),
        QStringLiteral("Not a picture: the file does not begin as a WebP, PNG, JPEG or GIF file "
                       "does."),
        QStringLiteral("Not a file that can be reduced: it was not found.")};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(results.rows().text(row, 2), QStringLiteral("Fail to reduce"));
        // Only the first line of each tool tip is compared; anything after the first newline is
        // ignored.
        EXPECT_EQ(results.rows()
                      .data(results.rows().index(row, 2), Qt::ToolTipRole)
                      .toString()
                      .section(QLatin1Char('\n'), 0, 0),
                  expected[row]);
    }
}
} // namespace
