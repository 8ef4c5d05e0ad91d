/*
 * Turns a picture given as stripes of rows into one JPEG file, coding the stripes in parallel but
 * writing them strictly in order. AddStripe puts each stripe in two queues: the pool's threads
 * take it from one through Next and Encode, while WriteDone takes it from the front of the other
 * once it is marked done. Write then joins the coded pieces, keeping only the first one's headers.
 * The caller's thread does the file writing, and Finish must follow the last stripe for the file
 * to take its name.
 */
#include "mosaic/striped_jpeg_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/wait_meter.h"

JpegParts FindJpegParts(const std::vector<uint8_t>& jpeg) {
  JpegParts parts;
  size_t at = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw EJPEG("Not a JPEG stream");
  // A segment's length counts its own two bytes but not the marker's two, hence the step of 2 +
  // length. Even a length of 0 moves on, so the walk ends.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (marker == 0xC0) parts.HeightAt = at + 5;  // after the marker, the length and the precision
    at += 2 + length;
    if (marker == 0xDA) {
      parts.HeaderEnd = at;
      break;
    }
  }
  if (parts.HeaderEnd == 0 || parts.HeightAt == 0 || parts.HeaderEnd > jpeg.size() ||
      jpeg.size() < parts.HeaderEnd + 2 || jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9)
    throw EJPEG("Not a baseline JPEG stream of one scan");
  parts.DataEnd = jpeg.size() - 2;
  return parts;
}

// The pool is built last, since its threads call Next, which reads the queue. With 4 workers the
// limit is 8 stripes.
StripedJpegWriter::StripedJpegWriter(std::string path, int width, int height, int workers, WaitMeter* meter)
    : path_(std::move(path)),
      width_(width),
      height_(height),
      file_(path_, ReplacingFile::Bytes::Streamed),
      limit_(2 * static_cast<size_t>(std::max(1, workers))),
      pool_(
          std::max(1, workers), [this](bool* finished) { return Next(finished); }, meter) {
  if (width < 1 || height < 1 || width > 65500 || height > 65500)
    throw EJPEG("A JPEG picture holds 1 to 65500 pixels a side, not " + std::to_string(width) + " x " +
                std::to_string(height));
}

StripedJpegWriter::~StripedJpegWriter() = default;

WorkPool::Work StripedJpegWriter::Next(bool*) {
  if (toEncode_.empty()) return {};
  std::shared_ptr<Stripe> stripe = toEncode_.front();
  toEncode_.pop_front();
  return [this, stripe](Lock& lock) { Encode(lock, stripe); };
}

// Entered and left with the lock held, which guards the spare buffers; the slow work runs without
// it. An error is stored rather than thrown, for WriteDone to raise on the caller's thread.
void StripedJpegWriter::Encode(Lock& lock, const std::shared_ptr<Stripe>& stripe) {
  std::vector<uint32_t> pixels;  // a buffer of an earlier stripe, or one of its own
  if (!buffers_.empty()) {
    pixels = std::move(buffers_.back());
    buffers_.pop_back();
  }
  std::exception_ptr error;
  std::vector<uint8_t> coded;
  WorkPool::Unlocked(lock, [&] {
    try {
      pixels.resize(size_t(kStripeRows) * size_t(width_));
      for (int y = 0; y < stripe->Rows; ++y)
        stripe->Make(stripe->Index * kStripeRows + y, pixels.data() + size_t(y) * size_t(width_));
      stripe->Make = nullptr;  // what it holds (a band of cells) may go
      JpegEncoder encoder(width_, stripe->Rows, kNoOrientation, true);
      for (int y = 0; y < stripe->Rows; ++y) encoder.WriteRow(pixels.data() + size_t(y) * size_t(width_));
      coded = encoder.Finish();
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (!pixels.empty()) buffers_.push_back(std::move(pixels));
  stripe->Coded = std::move(coded);
  stripe->Error = error;
  // Set under the lock after the result and the error, so whoever sees it finds both in place.
  stripe->Done = true;
}

void StripedJpegWriter::AddStripe(Fill fill) {
  if (stripes_ * kStripeRows >= height_) throw EJPEG("More stripes than the picture has");
  auto stripe = std::make_shared<Stripe>();
  stripe->Index = stripes_++;
  // For a height of 40, the stripes have 16, 16 and 8 rows, and a fourth is refused.
  stripe->Rows = std::min(kStripeRows, height_ - stripe->Index * kStripeRows);
  stripe->Make = std::move(fill);
  {
    Lock lock(pool_.Mutex());
    inOrder_.push_back(stripe);
    toEncode_.push_back(std::move(stripe));
    pool_.Notify();
  }
  WriteDone(false);
  // With no thread of its own (the system gave none), a stripe is encoded here as it comes: one
  // left in line would hold its band of cells, which the cells to come may wait for.
  const size_t limit = pool_.Threads() > 0 ? limit_ : 1;
  while (inOrder_.size() >= limit) WriteDone(true);
}

void StripedJpegWriter::WriteDone(bool wait) {
  for (;;) {
    std::shared_ptr<Stripe> head;
    {
      Lock lock(pool_.Mutex());
      if (inOrder_.empty()) return;
      // Only the first round may wait; later ones take just what is ready.
      if (wait) pool_.Wait(lock, [this] { return inOrder_.front()->Done; });
      if (!inOrder_.front()->Done) return;
      head = inOrder_.front();
      inOrder_.pop_front();
    }
    if (head->Error) std::rethrow_exception(head->Error);
    // Written with the lock released, so encoders go on during file output.
    Write(*head);
    wait = false;
  }
}

void StripedJpegWriter::Put(const uint8_t* bytes, size_t size) {
  if (size > 0 && std::fwrite(bytes, 1, size, file_.Stream()) != size) throw FileCreateError(path_, errno);
}

void StripedJpegWriter::Write(const Stripe& stripe) {
  const JpegParts parts = FindJpegParts(stripe.Coded);
  if (stripe.Index == 0) {
    // The first stripe's headers are the picture's, but for the height in its frame header.
    std::vector<uint8_t> header(stripe.Coded.begin(),
                                stripe.Coded.begin() + static_cast<std::ptrdiff_t>(parts.HeaderEnd));
    // A height of 600 is stored as the bytes 2 and 88, replacing the stripe's own.
    header[parts.HeightAt] = static_cast<uint8_t>(height_ >> 8);
    header[parts.HeightAt + 1] = static_cast<uint8_t>(height_ & 255);
    Put(header.data(), header.size());
  }
  Put(stripe.Coded.data() + parts.HeaderEnd, parts.DataEnd - parts.HeaderEnd);
  // Restart markers count 0 to 7 and start over: three stripes end in D0, D1 and D9.
  const bool last = (stripe.Index + 1) * kStripeRows >= height_;
  const uint8_t marker[2] = {0xFF, static_cast<uint8_t>(last ? 0xD9 : 0xD0 + (stripe.Index & 7))};
  Put(marker, 2);  // the restart marker after this row of MCUs, or the picture's end
}

void StripedJpegWriter::Finish() {
  if (stripes_ * kStripeRows < height_) throw EJPEG("The picture's rows were not all given");
  while (!inOrder_.empty()) WriteDone(true);
  // Reached only once each stripe is written; an earlier error leaves the file uncommitted.
  file_.Commit();
}
