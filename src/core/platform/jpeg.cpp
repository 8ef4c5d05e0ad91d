#include "platform/jpeg.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "platform/exceptions.h"
#include "platform/exif_orientation.h"
#include "platform/jpeg_pixel_words.h"  // jpeglib.h
#include <jerror.h>                     // after jpeglib.h, which it needs

#include "platform/memory_budget.h"
#include "platform/system/input_file.h"
#include "platform/system/process.h"
#include "platform/system/replacing_file.h"
#include "platform/wait_meter.h"

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool damageFails = false;
};

extern "C" void OnError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// The warnings libjpeg gives for damaged data: a file cut short, coded data that does not decode, a
// scan that breaks the rules of the frame. (Not those of an unknown version or colour transform,
// nor of a colour profile, which the program does not read: the pixels are whole.)
bool IsDamage(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE: case JWRN_BOGUS_PROGRESSION: case JWRN_EXTRANEOUS_DATA: case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE: case JWRN_JPEG_EOF: case JWRN_MUST_RESYNC: case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

// Warnings are ignored, unless the decode was asked to fail on damage: then a warning of damage
// ends it as an error does.
extern "C" void OnMessage(j_common_ptr cinfo, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0 || !errors->damageFails || !IsDamage(cinfo->err->msg_code)) return;
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void InstallErrorManager(ErrorManager& errors) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnError;
  errors.pub.emit_message = OnMessage;
  errors.message[0] = '\0';
}

// What the scans read so far cost: libjpeg calls the progress hook before each step of reading,
// so a scan is counted once its header is read, before its data.
struct ScanLimit {
  jpeg_progress_mgr pub;
  int scans = 0;          // the scans counted
  int64_t passes = 0;     // blocks of their components, all scans together
  int64_t steps = 0;      // the hook's calls: one a row of MCUs of a scan read, or a row put out
};

int64_t Blocks(const jpeg_component_info& component) {
  return int64_t{component.width_in_blocks} * component.height_in_blocks;
}

[[noreturn]] void Refuse(j_decompress_ptr cinfo, const char* message) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  std::longjmp(errors->jump, 1);
}

// A flood of scans can make a small file cost minutes: every file (sequential or progressive) is
// stopped at the scan that would take its work past kMaxJpegPasses passes over its frame, or its
// count past kMaxJpegScans, before that scan's data is read.
extern "C" void OnProgress(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
  ++limit->steps;
  if (cinfo->input_scan_number <= limit->scans) return;
  limit->scans = cinfo->input_scan_number;
  if (limit->scans > kMaxJpegScans) {
    char message[JMSG_LENGTH_MAX];
    std::snprintf(message, sizeof message, "JPEG file has more than %d scans", kMaxJpegScans);
    Refuse(cinfo, message);
  }
  int64_t frame = 0;
  for (int i = 0; i < cinfo->num_components; ++i) frame += Blocks(cinfo->comp_info[i]);
  for (int i = 0; i < cinfo->comps_in_scan; ++i) limit->passes += Blocks(*cinfo->cur_comp_info[i]);
  if (limit->passes > kMaxJpegPasses * frame) Refuse(cinfo, "JPEG file needs too many passes");
}

// --- The only functions that call libjpeg's decompressor. Each returns false on an error. ---

bool CreateDecompress(jpeg_decompress_struct* cinfo, ErrorManager* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

// The file's bytes for libjpeg, as its own stdio source gives them (an empty file is an error; at
// the end of a file cut short, a made-up end marker and a warning), read 64 KiB at a time, the
// time of each read counted as the file system's where the decode has a meter.
struct FileSource {
  static constexpr size_t kBytes = 64 * 1024;
  jpeg_source_mgr pub;
  FILE* file;
  bool startOfFile;
  JOCTET* buffer;  // kBytes, held by the source's owner
  WaitMeter* meter;
};

extern "C" void SourceStart(j_decompress_ptr cinfo) { reinterpret_cast<FileSource*>(cinfo->src)->startOfFile = true; }

extern "C" boolean SourceFill(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<FileSource*>(cinfo->src);
  size_t bytes;
  {
    const WaitTimer timer(source->meter, Wait::FileSystem);
    bytes = std::fread(source->buffer, 1, FileSource::kBytes, source->file);
  }
  if (bytes == 0) {
    if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    bytes = 2;
  }
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = bytes;
  source->startOfFile = false;
  return TRUE;
}

extern "C" void SourceSkip(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* source = cinfo->src;
  if (count <= 0) return;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    SourceFill(cinfo);  // never suspends
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

extern "C" void SourceEnd(j_decompress_ptr) {}

void UseFileSource(j_decompress_ptr cinfo, FileSource* source, FILE* file) {
  source->file = file;
  source->pub.init_source = SourceStart;
  source->pub.fill_input_buffer = SourceFill;
  source->pub.skip_input_data = SourceSkip;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = SourceEnd;
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
  cinfo->src = &source->pub;
}

bool ReadHeader(jpeg_decompress_struct* cinfo, ErrorManager* errors, FileSource* source, FILE* file) {
  if (setjmp(errors->jump)) return false;
  // libjpeg counts in long: 32 bits on Windows and on 32-bit processors, where the bound is one
  // byte short of 2 GiB.
  cinfo->mem->max_memory_to_use = static_cast<long>(std::min<int64_t>(kMaxJpegMemory, std::numeric_limits<long>::max()));
  UseFileSource(cinfo, source, file);
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);  // Exif, for the orientation
  jpeg_read_header(cinfo, TRUE);
  return true;
}

// The orientation of the first Exif segment that has one.
int SavedOrientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1)
      if (const int orientation = ExifOrientation(m->data, m->data_length)) return orientation;
  return kNoOrientation;
}

bool StartDecompress(jpeg_decompress_struct* cinfo, ErrorManager* errors, int eighths) {
  if (setjmp(errors->jump)) return false;
  cinfo->scale_num = static_cast<unsigned int>(eighths);
  cinfo->scale_denom = 8;
  jpeg_start_decompress(cinfo);
  return true;
}

bool CropScanline(jpeg_decompress_struct* cinfo, ErrorManager* errors, JDIMENSION* left, JDIMENSION* width) {
  if (setjmp(errors->jump)) return false;
  jpeg_crop_scanline(cinfo, left, width);
  return true;
}

bool SkipScanlines(jpeg_decompress_struct* cinfo, ErrorManager* errors, JDIMENSION rows) {
  if (setjmp(errors->jump)) return false;
  jpeg_skip_scanlines(cinfo, rows);
  return true;
}

bool FinishDecompress(jpeg_decompress_struct* cinfo, ErrorManager* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_finish_decompress(cinfo);
  return true;
}

bool ReadScanline(jpeg_decompress_struct* cinfo, ErrorManager* errors, JSAMPROW row) {
  if (setjmp(errors->jump)) return false;
  jpeg_read_scanlines(cinfo, &row, 1);  // a file source never suspends
  return true;
}

// Adobe writes CMYK inverted (255 is no ink); other writers do not.
void CmykToWords(const uint8_t* cmyk, uint32_t* words, size_t width, bool inverted) {
  for (size_t x = 0; x < width; ++x, cmyk += 4) {
    int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    words[x] = PixelWord((c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255);
  }
}

}  // namespace

bool JpegBufferFits(int64_t bytes) { return DecodeBufferBudget().Fits(bytes); }

struct TJPEGImage::State {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  ScanLimit progress{};
  FileSource source{};
  // Not cleared first (as the source's own array was with the state): that cost a small picture's
  // decode 1.5 % (perf), for bytes that are read over anyway.
  std::unique_ptr<JOCTET[]> sourceBytes = std::make_unique_for_overwrite<JOCTET[]>(FileSource::kBytes);
  FILE* file = nullptr;
  bool created = false;
  bool cmyk = false;
  int orientation = kNoOrientation;
  int firstColumn = 0;
  std::vector<uint8_t> cmykRow;
  std::optional<JpegRow> row;  // what ReadRow hands out
  MemoryBudget::Share buffer;  // given back after the destructor's body has freed libjpeg's buffer

  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (file) std::fclose(file);
  }
  [[noreturn]] void Fail() const { throw EJPEG(errors.message); }
};

TJPEGImage::TJPEGImage(WaitMeter* meter) : meter_(meter) {}
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromFile(const std::string& path, Damage damage) {
  auto state = std::make_unique<State>();
  {
    const WaitTimer timer(meter_, Wait::FileSystem);
    state->file = OpenInputFile(path).release();
  }
  // The source reads 64 KiB at a time into a buffer of its own: stdio needs none (whose making
  // would ask the system for the file's block size, a second stat of every picture).
  std::setvbuf(state->file, nullptr, _IONBF, 0);
  state->source.meter = meter_;

  state->cinfo.err = &state->errors.pub;
  InstallErrorManager(state->errors);
  state->errors.damageFails = damage == Damage::Fails;
  if (!CreateDecompress(&state->cinfo, &state->errors)) state->Fail();
  state->created = true;
  state->progress.pub.progress_monitor = OnProgress;
  state->cinfo.progress = &state->progress.pub;
  state->source.buffer = state->sourceBytes.get();
  if (!ReadHeader(&state->cinfo, &state->errors, &state->source, state->file)) state->Fail();

  const int64_t pixels = int64_t{state->cinfo.image_width} * state->cinfo.image_height;
  if (pixels > kMaxJpegPixels) {
    throw EJPEG("JPEG image is too large (" + std::to_string(state->cinfo.image_width) + " x " +
                std::to_string(state->cinfo.image_height) + " pixels)");
  }

  state->orientation = SavedOrientation(state->cinfo);
  const J_COLOR_SPACE source = state->cinfo.jpeg_color_space;
  state->cmyk = source == JCS_CMYK || source == JCS_YCCK;
  state->cinfo.out_color_space = state->cmyk ? JCS_CMYK : kPixelWordColourSpace;
  state_ = std::move(state);
}

int TJPEGImage::Width() const { return state_ ? static_cast<int>(state_->cinfo.image_width) : 0; }
int TJPEGImage::Height() const { return state_ ? static_cast<int>(state_->cinfo.image_height) : 0; }
int TJPEGImage::Orientation() const { return state_ ? state_->orientation : kNoOrientation; }
int TJPEGImage::OutputWidth() const { return state_ && state_->row ? static_cast<int>(state_->cinfo.output_width) : Width(); }
int TJPEGImage::OutputHeight() const {
  return state_ && state_->row ? static_cast<int>(state_->cinfo.output_height) : Height();
}
int TJPEGImage::FirstColumn() const { return state_ ? state_->firstColumn : 0; }
int64_t TJPEGImage::Steps() const { return state_ ? state_->progress.steps : 0; }
int TJPEGImage::RowsOfMcus() const { return state_ ? static_cast<int>(state_->cinfo.total_iMCU_rows) : 0; }

void TJPEGImage::CropColumns(int left, int width) {
  if (!state_ || !state_->row || state_->cinfo.output_scanline > 0) throw EJPEG("JPEG cropping out of turn");
  State& s = *state_;
  if (left < 0 || width < 1 || left + width > static_cast<int>(s.cinfo.output_width)) throw EJPEG("JPEG crop out of range");
  auto first = static_cast<JDIMENSION>(left), count = static_cast<JDIMENSION>(width);
  if (!CropScanline(&s.cinfo, &s.errors, &first, &count)) s.Fail();
  s.firstColumn = static_cast<int>(first);
  if (s.cmyk) s.cmykRow.resize(size_t{s.cinfo.output_width} * 4);
  s.row.emplace(static_cast<int>(s.cinfo.output_width));
}

void TJPEGImage::SkipRows(int rows) {
  if (!state_ || !state_->row) throw EJPEG("JPEG decoding has not started");
  State& s = *state_;
  if (rows < 0 || static_cast<JDIMENSION>(rows) > s.cinfo.output_height - s.cinfo.output_scanline)
    throw EJPEG("Skip past the last row of a JPEG image");
  if (rows > 0 && !SkipScanlines(&s.cinfo, &s.errors, static_cast<JDIMENSION>(rows))) s.Fail();
}

int64_t TJPEGImage::BufferBytes() const {
  if (!state_) return 0;
  const jpeg_decompress_struct& c = state_->cinfo;
  // Read at the first scan's header: a progressive file, or a first scan that does not hold every
  // component, makes libjpeg keep every coefficient block, rounded up to whole MCUs.
  if (!c.progressive_mode && c.comps_in_scan >= c.num_components) return 0;
  int64_t blocks = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& k = c.comp_info[i];
    const int64_t wide = (int64_t{k.width_in_blocks} + k.h_samp_factor - 1) / k.h_samp_factor * k.h_samp_factor;
    const int64_t high = (int64_t{k.height_in_blocks} + k.v_samp_factor - 1) / k.v_samp_factor * k.v_samp_factor;
    blocks += wide * high;
  }
  return blocks * int64_t{sizeof(JBLOCK)};
}

void TJPEGImage::StartDecode(int eighths) {
  if (!state_) throw EJPEG("No JPEG image loaded");
  state_->buffer = MemoryBudget::Share();  // never wait in line behind one's own share
  if (const int64_t bytes = BufferBytes()) {
    const WaitTimer timer(meter_, Wait::Memory);
    state_->buffer = MemoryBudget::Share(DecodeBufferBudget(), bytes);
  }
  Started(eighths);
}

bool TJPEGImage::TryStartDecode(int eighths) {
  if (!state_) throw EJPEG("No JPEG image loaded");
  state_->buffer = MemoryBudget::Share();
  if (const int64_t bytes = BufferBytes()) {
    state_->buffer = MemoryBudget::Share::TryTake(DecodeBufferBudget(), bytes);
    if (!state_->buffer.Held()) return false;
  }
  Started(eighths);
  return true;
}

void TJPEGImage::Started(int eighths) {
  if (eighths < 1 || eighths > 8) throw EJPEG("JPEG scale out of range");
  if (!StartDecompress(&state_->cinfo, &state_->errors, eighths)) state_->Fail();
  if (state_->cmyk) state_->cmykRow.resize(size_t{state_->cinfo.output_width} * 4);
  state_->row.emplace(static_cast<int>(state_->cinfo.output_width));
}

void TJPEGImage::FinishDecode() {
  if (!state_ || !state_->row) throw EJPEG("JPEG decoding has not started");
  State& s = *state_;
  // libjpeg passes over rows skipped to the very end without reading them: all but the last are
  // skipped (their coded data still read), the last one made.
  const JDIMENSION left = s.cinfo.output_height - s.cinfo.output_scanline;
  if (left > 1) SkipRows(static_cast<int>(left - 1));
  if (left > 0) ReadRow();
  if (!FinishDecompress(&s.cinfo, &s.errors)) s.Fail();
}

const uint32_t* TJPEGImage::ReadRow() {
  if (!state_ || !state_->row) throw EJPEG("JPEG decoding has not started");
  uint32_t* words = state_->row->Words();
  ReadRowInto(words);
  return words;
}

void TJPEGImage::ReadRowInto(uint32_t* words) {
  State& s = *state_;
  if (s.cinfo.output_scanline >= s.cinfo.output_height) throw EJPEG("Read past the last row of a JPEG image");
  if (!s.cmyk) {
    if (!ReadScanline(&s.cinfo, &s.errors, reinterpret_cast<JSAMPROW>(words))) s.Fail();
    return;
  }
  if (!ReadScanline(&s.cinfo, &s.errors, s.cmykRow.data())) s.Fail();
  CmykToWords(s.cmykRow.data(), words, s.cinfo.output_width, s.cinfo.saw_Adobe_marker);
}

void TJPEGImage::AssignTo(TBitmap& bitmap) {
  StartDecode();
  TBitmap decoded(OutputWidth(), OutputHeight());
  for (int y = 0; y < decoded.Height(); ++y) ReadRowInto(decoded.ScanLine(y));
  bitmap = std::move(decoded);
}

// --- Encoding into memory, row by row ---

namespace {

bool StartCompress(jpeg_compress_struct* cinfo, ErrorManager* errors, int width, int height, unsigned char** buffer,
                   unsigned long* size, const std::vector<uint8_t>* exif, bool restartEveryRow) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, buffer, size);
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  cinfo->input_components = 4;
  cinfo->in_color_space = kPixelWordColourSpace;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, 90, TRUE);
  if (restartEveryRow) cinfo->restart_in_rows = 1;
  jpeg_start_compress(cinfo, TRUE);
  // After the JFIF header, as libjpeg-turbo's jpegtran places a copied Exif segment.
  if (exif) jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif->data(), static_cast<unsigned int>(exif->size()));
  return true;
}

bool WriteScanline(jpeg_compress_struct* cinfo, ErrorManager* errors, JSAMPROW row) {
  if (setjmp(errors->jump)) return false;
  jpeg_write_scanlines(cinfo, &row, 1);
  return true;
}

bool FinishCompress(jpeg_compress_struct* cinfo, ErrorManager* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

struct JpegEncoder::State {
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  unsigned char* buffer = nullptr;  // grown by libjpeg with malloc
  unsigned long size = 0;
  std::vector<uint8_t> exif;  // the orientation segment, if any

  ~State() {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
  [[noreturn]] void Fail() const { throw EJPEG(errors.message); }
};

JpegEncoder::JpegEncoder(int width, int height, int orientation, bool restartEveryRow)
    : state_(std::make_unique<State>()) {
  state_->cinfo.err = &state_->errors.pub;
  InstallErrorManager(state_->errors);
  if (orientation != kNoOrientation) state_->exif = ExifOrientationSegment(orientation);
  if (!StartCompress(&state_->cinfo, &state_->errors, width, height, &state_->buffer, &state_->size,
                     state_->exif.empty() ? nullptr : &state_->exif, restartEveryRow))
    state_->Fail();
}

JpegEncoder::~JpegEncoder() = default;

void JpegEncoder::WriteRow(const uint32_t* words) {
  if (!WriteScanline(&state_->cinfo, &state_->errors, reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(words))))
    state_->Fail();
}

std::vector<uint8_t> JpegEncoder::Finish() {
  if (!FinishCompress(&state_->cinfo, &state_->errors)) state_->Fail();
  return std::vector<uint8_t>(state_->buffer, state_->buffer + state_->size);
}

void SaveJpegFile(const TBitmap& bitmap, const std::string& path) {
  JpegEncoder encoder(bitmap.Width(), bitmap.Height());
  for (int y = 0; y < bitmap.Height(); ++y) encoder.WriteRow(bitmap.ScanLine(y));
  WriteFileReplacing(path, encoder.Finish());
}
