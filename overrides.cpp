#include "overrides.h"

#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/url.h"

namespace gvo {

void num2items(std::uint32_t number, std::size_t count, std::vector<std::size_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t mask = i < 32 ? std::uint32_t{1} << i : 0;
    if (number & mask) out.push_back(i);
  }
  sliceReverse(out);
}

std::vector<std::size_t> num2items(std::uint32_t number, std::size_t count) {
  std::vector<std::size_t> out;
  num2items(number, count, out);
  return out;
}

OverrideCandidates::OverrideCandidates(std::vector<std::string> reversed)
    : reversed_(std::move(reversed)),
      // The counter is 32 bits wide: from 32 features on the bound wraps to 0 and there is no
      // candidate at all.
      bound_(reversed_.size() < 32 ? std::uint32_t{1} << reversed_.size() : 0) {}

bool OverrideCandidates::next(std::string& name) {
  if (number_ + 1 >= bound_) return false;
  ++number_;
  num2items(number_, reversed_.size(), positions_);
  name.clear();
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    if (i) name.push_back('-');
    name += reversed_[positions_[i]];
  }
  name += ".yaml";
  return true;
}

OverrideCandidates generateOverrideCandidates(std::vector<std::string>& features) {
  sliceReverse(features);
  return OverrideCandidates(features);
}

std::string overrideFile(const std::string& base, const std::string& chart,
                         const std::string& subchart, const std::string& name) {
  if (!subchart.empty()) return paths::join({base, chart, subchart, name});
  return paths::join({base, chart, name});
}

OverrideDirectory::OverrideDirectory(const std::string& base, const std::string& chart,
                                     const std::string& subchart)
    : base_(base), chart_(chart), subchart_(subchart) {
  std::string dir =
      subchart.empty() ? paths::join({base, chart}) : paths::join({base, chart, subchart});
  if (dir.empty() || dir == ".") {
    prefix_.clear();
  } else if (dir == "/") {
    prefix_ = dir;
  } else {
    prefix_ = dir + "/";
  }
}

void OverrideDirectory::localPath(const std::string& name, std::string& out) const {
  // A name without "/" is one path element that is neither "." nor ".." (it ends in ".yaml"), so
  // cleaning the joined path would leave it as it is after the cleaned directory.
  if (name.find('/') == std::string::npos && name != "." && name != ".." && !name.empty()) {
    out.assign(prefix_).append(name);
  } else {
    out = overrideFile(base_, chart_, subchart_, name);
  }
}

std::string overrideUrl(const std::string& base, const std::string& chart,
                        const std::string& subchart, const std::string& name) {
  if (!subchart.empty()) return base + "/" + chart + "/" + subchart + "/" + name;
  return base + "/" + chart + "/" + name;
}

Status downloadOverride(http::Client& client, const std::string& url, const std::string& path,
                        const std::string& chart, const std::string& subchart,
                        const std::string& name) {
  const std::string downloadUrl = overrideUrl(url, chart, subchart, name);
  const std::string target = overrideFile(path, chart, subchart, name);
  writeErr("Trying to download " + url::redactText(downloadUrl) + "\n");

  Expected<http::Response> response = client.get(downloadUrl);
  if (!response) return response.error();
  if (response->status != 200) {
    return Error{"failed to download " + url::redactText(downloadUrl) + ": " +
                 response->statusText};
  }
  if (Status st = files::makeDirectories(paths::dir(target))) return st;
  return files::writeFileAtomically(target, response->body);
}

std::vector<std::string> getOverrideArgs(const std::string& url, const std::string& path,
                                         const std::string& chart, const std::string& subchart,
                                         bool download, OverrideCandidates& candidates) {
  std::vector<std::string> args;
  std::unique_ptr<http::Client> client;  // made on the first download only
  const OverrideDirectory directory(path, chart, subchart);
  std::string name;
  std::string local;
  std::string line;
  while (candidates.next(name)) {
    directory.localPath(name, local);
    line.assign("Override candidate: ").append(local).push_back('\n');
    writeErr(line);
    if (paths::exists(local)) {
      line.assign("File found: ").append(local).push_back('\n');
      writeErr(line);
      args.push_back("--values " + local);
      continue;
    }
    line.assign("File not found: ").append(local).push_back('\n');
    writeErr(line);
    if (!download) continue;
    if (!client) client = std::make_unique<http::Client>();
    if (Status err = downloadOverride(*client, url, path, chart, subchart, name)) {
      writeErr(err->text + "\n");
      continue;
    }
    writeErr("Successfully downloaded " + name + "\n");
    args.push_back("--values " + local);
  }
  return args;
}

}  // namespace gvo
