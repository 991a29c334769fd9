/*
 * Inflates gzip data through zlib functions resolved at run time. create() fetches the function
 * table and starts a stream, each feed() carries on from where the last one stopped, and finish(),
 * called after the last piece, tells whether the input broke off inside a member. What lasts
 * between calls sits in State, including the flags that finish() reads.
 */
#include "http/gzip.h"

#include <optional>
#include <utility>

#include <zlib.h>

#include "sys/shared_library.h"

namespace gvo::http {
namespace {

struct Zlib {
  int (*init)(z_streamp strm, int windowBits, const char* version, int streamSize) = nullptr;
  int (*run)(z_streamp strm, int flush) = nullptr;
  int (*reset)(z_streamp strm) = nullptr;
  int (*end)(z_streamp strm) = nullptr;
};

// The static local makes this load once per process and keeps the outcome, so a failed load is
// reported again, not retried. The returned pointer aims into that static.
base::Expected<const Zlib*> loadZlib() {
  static const base::Expected<sys::LoadedTable<Zlib>> loaded =
      sys::loadTable<Zlib>("libz.so.1", [](const sys::SharedLibrary& lib, Zlib& z) {
        return base::firstError(
            {lib.resolve("inflateInit2_", z.init), lib.resolve("inflate", z.run),
             lib.resolve("inflateReset", z.reset), lib.resolve("inflateEnd", z.end)});
      });
  if (!loaded) return loaded.error();
  return &loaded->table;
}

// zlib reports a data error by message only; sort its messages into the few causes we show.
std::string dataError(const char* msg) {
  std::string_view m = msg != nullptr ? msg : "";
  if (m == "incorrect header check" || m == "unknown compression method" ||
      m == "unknown header flags set" || m == "header crc mismatch") {
    return "gzip: invalid header";
  }
  if (m == "incorrect data check" || m == "incorrect length check") return "gzip: invalid checksum";
  if (m.empty()) return "flate: corrupt input";
  return "flate: corrupt input: " + std::string(m);
}

}  // namespace

struct GzipDecoder::State {
  const Zlib* zlib = nullptr;
  z_stream stream{};
  bool initialised = false;
  bool sawInput = false;
  bool memberDone = false;  // the last byte fed ended a member

  ~State() {
    // inflateEnd runs only for a stream that create() has started; a State dropped after a failed
    // init has nothing to end.
    if (initialised) zlib->end(&stream);
  }
};

GzipDecoder::GzipDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipDecoder::~GzipDecoder() = default;
GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

base::Expected<GzipDecoder> GzipDecoder::create() {
  base::Expected<const Zlib*> zlib = loadZlib();
  if (!zlib) return zlib.error();
  // zlib's inner state points back to its z_stream, so the struct must keep its address. On the
  // heap it does, and moving a decoder moves just the pointer.
  auto state = std::make_unique<State>();
  state->zlib = *zlib;
  // 16 + MAX_WBITS: a gzip wrapper and nothing else.
  int rc = state->zlib->init(&state->stream, 16 + MAX_WBITS, ZLIB_VERSION,
                             static_cast<int>(sizeof(z_stream)));
  if (rc != Z_OK) return base::Error{"gzip: cannot start decoder"};
  state->initialised = true;
  return GzipDecoder(std::move(state));
}

base::Status GzipDecoder::feed(std::string_view input, std::string& out, std::size_t maxOut) {
  State& s = *state_;
  if (input.empty()) return {};
  s.sawInput = true;
  z_stream& z = s.stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  unsigned char buffer[16384];
  // The limit is checked between rounds, so out can pass maxOut by up to one buffer: with maxOut
  // 100 and out empty, one round may append 16384 bytes. Stopping this way returns success, so the
  // caller must compare out.size() itself; input not yet taken is dropped.
  while (out.size() <= maxOut) {
    if (s.memberDone) {
      if (z.avail_in == 0) break;
      // Another member follows; it must be a complete gzip stream of its own.
      s.zlib->reset(&z);
      s.memberDone = false;
    }
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    int rc = s.zlib->run(&z, Z_NO_FLUSH);
    // Appending comes before the checks of rc, so bytes decoded ahead of an error still reach out.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
    if (rc == Z_STREAM_END) {
      s.memberDone = true;
      continue;
    }
    if (rc == Z_MEM_ERROR) return base::Error{"gzip: out of memory"};
    // Z_BUF_ERROR only means no progress was possible. If output fills the buffer exactly and the
    // input is used up, the next round returns it with avail_in 0, and the loop ends normally.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return base::Error{dataError(z.msg)};
    // A full output buffer may hide more output even when all input is taken.
    if (z.avail_out == 0) continue;
    if (z.avail_in == 0) break;
    if (rc == Z_BUF_ERROR) return base::Error{"flate: corrupt input"};
  }
  return {};
}

base::Status GzipDecoder::finish() const {
  if (state_->sawInput && !state_->memberDone) return base::Error{"unexpected EOF"};
  return {};
}

}  // namespace gvo::http
