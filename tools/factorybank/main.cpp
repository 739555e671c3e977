// quelmar-factorybank OUTPUT.qeb: writes the factory bank from the table in FactoryPrograms.cpp.
//
//   cmake --build build --target factory-bank    # regenerates data/QuelmarDefault.qeb
#include <cstdio>
#include <memory>
#include <string>

#include "patches/BankFile.h"
#include "tools/factorybank/FactoryProgram.h"

// Converts the whole bank in memory before the file is opened, so a bad row ends the run without
// touching an existing output file. Exit code 2 means wrong usage, 1 a bad row or a failed write.
int main(int argc, char** argv) {
    using namespace quelmar;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.qeb\n", argv[0]);
        return 2;
    }
    auto bank = std::make_unique<BankImage>();
    for (int n = 0; n < kBankProgramCount; ++n) {
        const factory::FactoryProgram& program = factory::kFactoryPrograms[n];
        std::string error;
        if (!factory::toProgramValues(program, bank->values[n], error)) {
            // The name may be null here, since a null name is one of the reasons for a refusal.
            std::fprintf(stderr, "program %d \"%s\": %s\n", n + 1, program.name ? program.name : "", error.c_str());
            return 1;
        }
        // Runs only after toProgramValues has checked the name's length.
        setNameField(bank->names[n], program.name);
    }
    if (!writeBankFile(argv[1], *bank)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
