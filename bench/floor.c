/* The floor of the whole-process benchmarks: the least a program can do for the same work as
 * `get-values-overrides -p BASE -c CHART FEATURE...` with no download.
 *
 *   floor BASE CHART FEATURE...
 *
 * It writes the same bytes with the fewest system calls: the two status queries that settle the
 * working directory, one write per settings line, then per candidate exactly two writes and one
 * stat(2) ("Override candidate: PATH\n", the stat, "File found: PATH\n" or
 * "File not found: PATH\n"), and at the end the result line on standard error and standard
 * output. BASE and CHART are taken as given; pass them already clean, as bench/run does, and
 * the output is byte for byte the tool's.
 *
 * The walk does no formatting: candidate k (1 .. 2^n - 1, the last feature being bit 0) differs
 * from candidate k - 1 only from the segment of its lowest set bit on, since the higher bits are
 * the same and the lower ones are now clear. So the path lives in one buffer, the end of each
 * bit's segment is remembered, and each step writes one feature name and ".yaml" at the end of
 * the next higher set bit's segment. The line prefix is copied in front of the path, into room
 * kept for it, right before each write. */

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kDefaultUrl[] =
    "https://code.kelvara.org/kelvara/kelvara-helm/raw/branch/master/values_overrides";
static const char kCandidate[] = "Override candidate: ";
static const char kFound[] = "File found: ";
static const char kNotFound[] = "File not found: ";
static const char kResult[] = "Resulting override args: ";
#define ROOM (sizeof kCandidate - 1) /* the longest prefix */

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

static char* alloc(size_t n) {
  char* p = malloc(n ? n : 1);
  if (!p) abort();
  return p;
}

/* One settings line: prefix, the values separated by blanks, a line end; one write. */
static void settings(const char* prefix, char** values, int count) {
  size_t n = strlen(prefix) + 1;
  for (int i = 0; i < count; ++i) n += strlen(values[i]) + 1;
  char* line = alloc(n);
  char* p = line;
  memcpy(p, prefix, strlen(prefix));
  p += strlen(prefix);
  for (int i = 0; i < count; ++i) {
    if (i) *p++ = ' ';
    size_t len = strlen(values[i]);
    memcpy(p, values[i], len);
    p += len;
  }
  *p++ = '\n';
  writeAll(2, line, (size_t)(p - line));
  free(line);
}

int main(int argc, char** argv) {
  if (argc < 4 || argc - 3 > 63) {
    static const char usage[] = "usage: floor BASE CHART FEATURE... (1 to 63 features)\n";
    writeAll(2, usage, sizeof usage - 1);
    return 2;
  }
  char* base = argv[1];
  char* chart = argv[2];
  char** features = argv + 3;
  const int n = argc - 3;

  /* The tool settles its default base path on every run: stat "." and stat $PWD. */
  struct stat st;
  if (stat(".", &st) == 0) {
    const char* pwd = getenv("PWD");
    if (pwd && pwd[0] == '/') stat(pwd, &st);
  }

  char* url[] = {(char*)kDefaultUrl};
  settings("Base URL: ", url, 1);
  settings("Base path: ", &base, 1);
  settings("Chart: ", &chart, 1);
  settings("Features: ", features, n);

  size_t featureLen[63];
  size_t names = 0;
  for (int i = 0; i < n; ++i) {
    featureLen[i] = strlen(features[i]);
    names += featureLen[i] + 1;
  }
  const size_t baseLen = strlen(base), chartLen = strlen(chart);
  /* ROOM for the prefix, "BASE/CHART/", the longest name with its dashes, ".yaml\n". */
  char* buf = alloc(ROOM + baseLen + chartLen + 2 + names + sizeof ".yaml\n");
  char* const path = buf + ROOM;
  memcpy(path, base, baseLen);
  path[baseLen] = '/';
  memcpy(path + baseLen + 1, chart, chartLen);
  path[baseLen + 1 + chartLen] = '/';
  const size_t dirLen = baseLen + chartLen + 2;

  char* segmentEnd[63]; /* per bit: where its segment ends while the bit is set */
  char* result = NULL;
  size_t resultLen = 0, resultCap = 0;

  const uint64_t bound = (uint64_t)1 << n;
  for (uint64_t k = 1; k < bound; ++k) {
    const int bit = __builtin_ctzll(k);
    const uint64_t higher = k & (k - 1);
    char* at = path + dirLen;
    if (higher) {
      at = segmentEnd[__builtin_ctzll(higher)];
      *at++ = '-';
    }
    const int f = n - 1 - bit;
    memcpy(at, features[f], featureLen[f]);
    at += featureLen[f];
    segmentEnd[bit] = at;
    memcpy(at, ".yaml\n", 6);
    char* const lineEnd = at + 5;
    const size_t len = (size_t)(lineEnd - path); /* the path without the line end */

    memcpy(path - (sizeof kCandidate - 1), kCandidate, sizeof kCandidate - 1);
    writeAll(2, path - (sizeof kCandidate - 1), sizeof kCandidate - 1 + len + 1);

    *lineEnd = '\0';
    const int found = stat(path, &st) == 0;
    *lineEnd = '\n';

    const char* prefix = found ? kFound : kNotFound;
    const size_t prefixLen = found ? sizeof kFound - 1 : sizeof kNotFound - 1;
    memcpy(path - prefixLen, prefix, prefixLen);
    writeAll(2, path - prefixLen, prefixLen + len + 1);

    if (found) {
      const size_t need = resultLen + len + sizeof " --values ";
      if (need > resultCap) {
        resultCap = need * 2;
        result = realloc(result, resultCap);
        if (!result) abort();
      }
      if (resultLen) result[resultLen++] = ' ';
      memcpy(result + resultLen, "--values ", 9);
      memcpy(result + resultLen + 9, path, len);
      resultLen += 9 + len;
    }
  }

  char* line = alloc(sizeof kResult + resultLen + 1);
  memcpy(line, kResult, sizeof kResult - 1);
  if (resultLen) memcpy(line + sizeof kResult - 1, result, resultLen);
  line[sizeof kResult - 1 + resultLen] = '\n';
  writeAll(2, line, sizeof kResult + resultLen);
  writeAll(1, line + sizeof kResult - 1, resultLen + 1);
  free(line);
  free(result);
  free(buf);
  return 0;
}
