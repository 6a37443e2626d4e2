/*
 * Builds FAT and NTFS disk images that hold known files, deletes some of them again, and keeps the
 * host originals for comparison. Each medium is a function-local static: the first call runs the
 * external tools, later calls return the same object. The FAT card and the NTFS disk share the
 * clips and picture of MakeSamples(), while the camera card records its own. A failed tool step
 * ends up as text in `unavailable`, so a test reads that field before it uses the paths. All
 * output lies below TestFolder(), and a folder made there by mkdtemp is removed at exit.
 */
#include "tests/ui/tasks/recovery_media.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "tests/support/camera_clips.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo::ui::test {
namespace fs = std::filesystem;
using zelvo::test::RunTool;

fs::path TestFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zelvo-gui-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return fs::path(made != nullptr ? made : "/tmp");
  }();
  // Constructed after `folder`, so it is destroyed before it and its destructor can still read the
  // path.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      // The fallback "/tmp" lacks the prefix and is left alone. The error code keeps a failed
      // removal from throwing out of a destructor.
      if (folder.string().find("zelvo-gui-") != std::string::npos) fs::remove_all(folder, ec);
    }
  } cleanup;
  return folder;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  // The form with both ends compares lengths too, so "abc" and "abcd" differ, and two empty files
  // are equal. `{}` is the end-of-stream iterator.
  return std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb), {});
}

namespace {

// A short clip and two pictures from the encoders, made once.
struct Samples {
  fs::path clip, clip2, photo;
  QString error;
};

const Samples& MakeSamples() {
  static const Samples samples = [] {
    Samples s;
    const fs::path dir = TestFolder() / "samples";
    fs::create_directories(dir);
    s.clip = dir / "holiday.mp4";
    s.clip2 = dir / "party.avi";
    s.photo = dir / "beach.jpg";
    // A failed command does not stop the ones after it; the first failure is the one kept, with at
    // most 400 characters of its output.
    const auto run = [&](const std::vector<std::string>& argv) {
      const auto result = RunTool(argv);
      if (result.exitCode != 0 && s.error.isEmpty())
        s.error = QString::fromStdString(argv[0] + ": " + result.output.substr(0, 400));
    };
    run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=2", "-pix_fmt",
         "yuv420p", "-c:v", "mpeg4", s.clip.string()});
    run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v",
         "mjpeg", s.clip2.string()});
    run({"convert", "-size", "120x80", "plasma:fractal", "-seed", "7", s.photo.string()});
    return s;
  }();
  return samples;
}

}  // namespace

const RecoveryMedium& FatCardImage() {
  static const RecoveryMedium medium = [] {
    RecoveryMedium m;
    const Samples& s = MakeSamples();
    if (!s.error.isEmpty()) {
      m.unavailable = s.error;
      return m;
    }
    m.image = TestFolder() / "card-fat32.img";
    const zelvo::test::FatVolume volume{m.image, 0};
    // The steps all run even after a failure, and the loop below keeps the message of the first
    // one that failed. Folders come before the files in them, and the deletions come last, once
    // the three files are on the card.
    std::vector<testing::AssertionResult> steps;
    steps.push_back(zelvo::test::MakeFatImage(m.image, {.fatBits = 32, .label = "CARD"}));
    steps.push_back(zelvo::test::FatMakeDir(volume, "/DCIM"));
    steps.push_back(zelvo::test::FatMakeDir(volume, "/DCIM/Trip"));
    steps.push_back(zelvo::test::FatCopyIn(volume, s.clip, "/DCIM/Trip/holiday.mp4"));
    steps.push_back(zelvo::test::FatCopyIn(volume, s.clip2, "/DCIM/party.avi"));
    steps.push_back(zelvo::test::FatCopyIn(volume, s.photo, "/DCIM/beach.jpg"));
    steps.push_back(zelvo::test::FatDelete(volume, "/DCIM/Trip/holiday.mp4"));
    steps.push_back(zelvo::test::FatDelete(volume, "/DCIM/party.avi"));
    steps.push_back(zelvo::test::FatDelete(volume, "/DCIM/beach.jpg"));
    for (const auto& step : steps)
      if (!step && m.unavailable.isEmpty()) m.unavailable = QString::fromUtf8(step.message());
    m.files = {{"holiday.mp4", s.clip}, {"party.avi", s.clip2}, {"beach.jpg", s.photo}};
    return m;
  }();
  return medium;
}

const DamagedCameraMedium& DamagedCameraCard() {
  static const DamagedCameraMedium card = [] {
    DamagedCameraMedium c;
    if (const std::string why = zelvo::test::CameraToolsUnavailable(); !why.empty()) {
      c.unavailable = QString::fromStdString(why);
      return c;
    }
    const fs::path dir = TestFolder() / "camera";
    fs::create_directories(dir);
    // The broken, whole and reference clips share these encoder settings, so that the reference
    // matches the clip that loses its index.
    const zelvo::test::CameraSettings camera{"camera",
                                             {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-c:a", "aac"}};
    c.broken = zelvo::test::CutIndex(zelvo::test::RecordClip(dir, camera, 0, 2, "take.mp4"), 0, "clip0001.mp4");
    const fs::path whole = zelvo::test::RecordClip(dir, camera, 2, 1, "clip0002.mp4");
    c.reference = zelvo::test::RecordClip(dir, camera, 1, 1, "reference.mp4");
    // A copy with just the picture size changed, so that a refusal of this clip comes from its
    // size and not from another codec.
    zelvo::test::CameraSettings small = camera;
    small.size = "160x120";
    c.otherSize = zelvo::test::RecordClip(dir, small, 1, 1, "small.mp4");
    c.image = TestFolder() / "damaged-card.img";
    const zelvo::test::FatVolume volume{c.image, 0};
    // The braced list makes its six calls, in order, before the loop body first runs; the loop
    // merely picks the first failure.
    for (const auto& step : {zelvo::test::MakeFatImage(c.image, {.fatBits = 32, .label = "CAMERA"}),
                             zelvo::test::FatMakeDir(volume, "/DCIM"),
                             zelvo::test::FatCopyIn(volume, c.broken, "/DCIM/clip0001.mp4"),
                             zelvo::test::FatCopyIn(volume, whole, "/DCIM/clip0002.mp4"),
                             zelvo::test::FatDelete(volume, "/DCIM/clip0001.mp4"),
                             zelvo::test::FatDelete(volume, "/DCIM/clip0002.mp4")}) {
      if (!step && c.unavailable.isEmpty()) c.unavailable = QString::fromUtf8(step.message());
    }
    return c;
  }();
  return card;
}

const RecoveryMedium& NtfsDiskImage() {
  static const RecoveryMedium medium = [] {
    RecoveryMedium m;
    const Samples& s = MakeSamples();
    if (const std::string why = zelvo::test::NtfsMount::Unavailable(); !why.empty()) m.unavailable = QString::fromStdString(why);
    else if (!s.error.isEmpty()) m.unavailable = s.error;
    if (!m.unavailable.isEmpty()) return m;
    m.image = TestFolder() / "disk-ntfs.img";
    if (auto made = zelvo::test::MakeNtfsImage(m.image, {.volumeBytes = 8 << 20, .label = "DISK"}); !made) {
      m.unavailable = QString::fromUtf8(made.message());
      return m;
    }
    const fs::path mountDir = TestFolder() / "ntfs-mount";
    fs::create_directories(mountDir);
    {
      // The block ends the mount object's life before the image is handed out.
      zelvo::test::NtfsMount mount(m.image, mountDir);
      if (!mount.Mounted()) {
        m.unavailable = QString::fromStdString(mount.Error());
        return m;
      }
      fs::create_directories(mountDir / "Videos");
      fs::copy_file(s.clip, mountDir / "Videos" / "holiday.mp4");
      fs::copy_file(s.photo, mountDir / "beach.jpg");
      ::sync();
      // The sync before this line writes the clip to the disk. Removed while it was still only
      // cached, its data might never get there and nothing would be left to recover.
      fs::remove(mountDir / "Videos" / "holiday.mp4");
      if (!mount.Unmount()) m.unavailable = QStringLiteral("ntfs-3g did not unmount cleanly");
    }
    // The picture stays on the disk, hence `false`; the clip takes the default, deleted.
    m.files = {{"holiday.mp4", s.clip}, {"beach.jpg", s.photo, false}};
    return m;
  }();
  return medium;
}

}  // namespace zelvo::ui::test
