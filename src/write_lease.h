// Keeping other programs out of the configuration file while a run reads
// and rewrites it: the kernel's write lease on the open file.
#ifndef KBCYCLE_WRITE_LEASE_H_
#define KBCYCLE_WRITE_LEASE_H_

// Takes a write lease on the regular file open at `fd`: until the
// descriptor is closed, every other open or truncate of the file waits (at
// most the kernel's lease-break time). While another program still has the
// file open the lease is refused, so it is asked again for about 100 ms.
// The lease-break signal, SIGIO, is ignored from here on, as it would end
// the process. False when there is no lease: held elsewhere for longer,
// not supported by the file system, not the owner's file, or turned off.
bool takeWriteLease(int fd);

// Whether the write lease taken on `fd` is still whole: false once another
// program's open is waiting for it, or the kernel took it back after the
// lease-break time.
bool holdsWriteLease(int fd);

#endif  // KBCYCLE_WRITE_LEASE_H_
