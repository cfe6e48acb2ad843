// A converter whose first thread ends before the others: a second thread waits a moment, copies
// SOURCE to OUTPUT and ends the process with 0. Usage: leader-ends SOURCE -quality N OUTPUT.
#include <chrono>
#include <fstream>
#include <pthread.h>
#include <thread>

namespace {
const char* gSource = nullptr;
const char* gOutput = nullptr;

void* copyLater(void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ifstream in(gSource, std::ios::binary);
    std::ofstream out(gOutput, std::ios::binary);
    out << in.rdbuf();
    out.close();
    std::exit(out ? 0 : 1);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5)
        return 2;
    gSource = argv[1];
    gOutput = argv[4];
    pthread_t copier;
    if (pthread_create(&copier, nullptr, copyLater, nullptr) != 0)
        return 1;
    // The first thread goes; the process lives on in the second.
    pthread_exit(nullptr);
}
