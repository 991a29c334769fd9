/* The floor of the whole-process benchmarks: the least a program can do for the same work as
 * `get-values-overrides -p BASE -c CHART FEATURE...` with no download.
 *
 *   floor BASE CHART FEATURE...
 *
 * It makes the same system calls: the two status queries that settle the working directory, the
 * settings lines, then per candidate one unbuffered write of "Override candidate: PATH\n", one
 * stat(2) and one write of "File found: PATH\n" or "File not found: PATH\n", and at the end the
 * result line on standard error and standard output. Names follow the same counting order (last
 * feature = bit 0, joined by "-", ".yaml", the path BASE/CHART/NAME). BASE and CHART are taken as
 * given; pass them already clean, as bench/run does, and the output is byte for byte the tool's.
 * No option parsing, no lexical cleaning, no allocation in the walk: that is what makes it the
 * floor. */

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kDefaultUrl[] =
    "https://code.kelvara.org/kelvara/kelvara-helm/raw/branch/master/values_overrides";

static void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= (size_t)w;
  }
}

/* A growable byte buffer; the walk reuses two of them without further allocation. */
struct buf {
  char* p;
  size_t n, cap;
};

static void put(struct buf* b, const char* s, size_t n) {
  if (n == 0) return;
  if (b->n + n > b->cap) {
    size_t cap = b->cap ? b->cap : 256;
    while (cap < b->n + n) cap *= 2;
    char* q = realloc(b->p, cap);
    if (!q) abort();
    b->p = q;
    b->cap = cap;
  }
  memcpy(b->p + b->n, s, n);
  b->n += n;
}

static void puts0(struct buf* b, const char* s) {
  put(b, s, strlen(s));
}

static void line(const char* prefix, const char* value) {
  struct buf b = {0, 0, 0};
  puts0(&b, prefix);
  puts0(&b, value);
  put(&b, "\n", 1);
  writeAll(2, b.p, b.n);
  free(b.p);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    static const char usage[] = "usage: floor BASE CHART FEATURE...\n";
    writeAll(2, usage, sizeof usage - 1);
    return 2;
  }
  const char* base = argv[1];
  const char* chart = argv[2];
  char** features = argv + 3;
  const int n = argc - 3;

  /* The tool settles its default base path on every run: stat "." and stat $PWD. */
  struct stat st;
  if (stat(".", &st) == 0) {
    const char* pwd = getenv("PWD");
    if (pwd && pwd[0] == '/') stat(pwd, &st);
  }

  line("Base URL: ", kDefaultUrl);
  line("Base path: ", base);
  line("Chart: ", chart);
  {
    struct buf b = {0, 0, 0};
    puts0(&b, "Features: ");
    for (int i = 0; i < n; ++i) {
      if (i) put(&b, " ", 1);
      puts0(&b, features[i]);
    }
    put(&b, "\n", 1);
    writeAll(2, b.p, b.n);
    free(b.p);
  }

  static const char kCandidate[] = "Override candidate: ";
  static const char kFound[] = "File found: ";
  static const char kNotFound[] = "File not found: ";
  struct buf path = {0, 0, 0};
  puts0(&path, base);
  put(&path, "/", 1);
  puts0(&path, chart);
  put(&path, "/", 1);
  const size_t dirLen = path.n;

  struct buf out = {0, 0, 0}; /* one line, reused for every write */
  struct buf result = {0, 0, 0};
  const uint32_t bound = n < 32 ? (uint32_t)1 << n : 0;
  for (uint32_t k = 1; bound != 0 && k < bound; ++k) {
    path.n = dirLen;
    int first = 1;
    for (int bit = n - 1; bit >= 0; --bit) {
      if (!(k & ((uint32_t)1 << bit))) continue;
      if (!first) put(&path, "-", 1);
      first = 0;
      puts0(&path, features[n - 1 - bit]);
    }
    put(&path, ".yaml", 5);
    put(&path, "", 1); /* NUL for stat, not written out */
    const size_t len = path.n - 1;

    out.n = 0;
    put(&out, kCandidate, sizeof kCandidate - 1);
    put(&out, path.p, len);
    put(&out, "\n", 1);
    writeAll(2, out.p, out.n);

    const int found = stat(path.p, &st) == 0;
    out.n = 0;
    if (found) {
      put(&out, kFound, sizeof kFound - 1);
    } else {
      put(&out, kNotFound, sizeof kNotFound - 1);
    }
    put(&out, path.p, len);
    put(&out, "\n", 1);
    writeAll(2, out.p, out.n);
    if (found) {
      if (result.n) put(&result, " ", 1);
      put(&result, "--values ", 9);
      put(&result, path.p, len);
    }
  }

  out.n = 0;
  puts0(&out, "Resulting override args: ");
  put(&out, result.p, result.n);
  put(&out, "\n", 1);
  writeAll(2, out.p, out.n);
  out.n = 0;
  put(&out, result.p, result.n);
  put(&out, "\n", 1);
  writeAll(1, out.p, out.n);
  return 0;
}
