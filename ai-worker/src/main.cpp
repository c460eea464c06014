// nolvex-worker: the program the core hands its AI jobs to, one JSON request per line on standard input,
// message lines on standard output.
#include "worker_program/job_kinds.hpp"
#include "worker_program/program.hpp"

int main() { return nolvex::worker_program::run_program(nolvex::worker_program::standard_job_kinds()); }
