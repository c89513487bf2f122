// The C library's system calls on the S3CEV40: standard output and error go to UART0, standard
// input comes from it; the heap is the memory between the image and the pictures (ev40.ld).
// There are no files: the other calls fail with the errno a program expects. _exit, the end of
// every program, is start.S's.
#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>

#include "s3c44b0x.h"
#include "uart.h"

#define STDIN 0
#define STDERR 2

extern char __heap_start[], __heap_end[];

static int console(int fd) { return fd >= STDIN && fd <= STDERR; }

int _write(int fd, const char *buf, int len)
{
    if (fd == STDIN || !console(fd)) {
        errno = EBADF;
        return -1;
    }
    for (int i = 0; i < len; i++)
        uart0_putchar(buf[i]);
    // Until the last bit is on the line: a program that returns from main right after a
    // printf still has all of it seen.
    while (!(UTRSTAT0 & UTRSTAT0_TX_EMPTY_MASK))
        ;
    return len;
}

// One byte, once it has come: the C library asks again for more.
int _read(int fd, char *buf, int len)
{
    if (fd != STDIN) {
        errno = EBADF;
        return -1;
    }
    if (len <= 0)
        return 0;
    buf[0] = uart0_getchar();
    return 1;
}

void *_sbrk(ptrdiff_t increment)
{
    static char *brk = __heap_start;
    if (increment > __heap_end - brk || increment < __heap_start - brk) {
        errno = ENOMEM;
        return (void *)-1;
    }
    char *previous = brk;
    brk += increment;
    return previous;
}

int _close(int fd)
{
    if (console(fd))
        return 0;
    errno = EBADF;
    return -1;
}

// The console is a terminal: the C library buffers standard output by lines.
int _fstat(int fd, struct stat *st)
{
    if (!console(fd)) {
        errno = EBADF;
        return -1;
    }
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int fd)
{
    if (console(fd))
        return 1;
    errno = EBADF;
    return 0;
}

int _lseek(int fd, int offset, int whence)
{
    (void)fd;
    (void)offset;
    (void)whence;
    errno = ESPIPE;
    return -1;
}

int _open(const char *path, int flags, int mode)
{
    (void)path;
    (void)flags;
    (void)mode;
    errno = ENOENT;
    return -1;
}

int _getpid(void) { return 1; }

int _kill(int pid, int sig)
{
    (void)pid;
    (void)sig;
    errno = EINVAL;
    return -1;
}
