#include "cli/job.h"

int main(int argc, char** argv) { return plyframe::cli::RunJob(argc, argv); }
