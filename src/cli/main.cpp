/*
 * Hands the command line to Run and exits with its result.
 */
#include "cli/Cli.h"

int main(int argc, char** argv) {
    return vantor::cli::Run(argc, argv);
}
