/* The program that key_to_start_bench starts: its first act is to report the time. */
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long ns = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    const char* fifo = getenv("PM_PROBE_FIFO");
    if (!fifo)
        return 1;
    const int fd = open(fifo, O_WRONLY);
    if (fd < 0 || write(fd, &ns, sizeof ns) != sizeof ns)
        return 1;
    return 0;
}
