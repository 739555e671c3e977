// libFuzzer target: the bank and patch reader over any text (see BankReaderCheck.h).
#include "fuzz/BankReaderCheck.h"
#include "fuzz/FuzzMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return quelmar::fuzz::reportFault("bank reader", quelmar::fuzz::checkBankReader({data, size}));
}
