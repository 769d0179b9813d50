"""What measures: runs programs, callgrind, objdump, /proc, compilers' trees. It may
import model/, files/ and terminal/, never render/."""
