// The job-kind table: each kind is a handler reading one declared payload record.
#pragma once

#include "json/json.hpp"
#include "json/record.hpp"
#include "worker_program/error.hpp"
#include "worker_program/job.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::worker_program {

// The result's payload, or the error the job ends with.
using JobOutcome = std::expected<json::Value, Error>;

struct JobKind {
  std::string name;
  // Reads the payload (`where` knows the request's repeated keys) and runs the job.
  std::function<JobOutcome(JobContext&, const json::Value& payload, const json::ReadContext& where)> run;
};

// A kind whose handler takes the payload read into P; a payload that does not read ends the job with the
// reader's message.
template <json::DeclaredRecord P>
JobKind job_kind(std::string name, JobOutcome (*handler)(JobContext&, const P&)) {
  auto run = [name, handler](JobContext& ctx, const json::Value& payload, const json::ReadContext& where) -> JobOutcome {
    P p{};
    if (auto err = json::ValueReader<P>::read(payload, p, where))
      return std::unexpected(Error(ErrorCode::invalid_request, "invalid payload for job kind `" + name + "`: " + *err));
    return handler(ctx, p);
  };
  return JobKind{name, std::move(run)};
}

// A declared record as a result payload.
template <class R>
json::Value result_value(const R& record) {
  return *json::parse_json(json::to_text(record));
}

class JobKinds {
 public:
  explicit JobKinds(std::vector<JobKind> kinds) : kinds_(std::move(kinds)) {}
  const JobKind* find(std::string_view name) const;
  void add(JobKind kind) { kinds_.push_back(std::move(kind)); }

 private:
  std::vector<JobKind> kinds_;
};

// Every kind nolvex-worker answers.
JobKinds standard_job_kinds();

}  // namespace nolvex::worker_program
