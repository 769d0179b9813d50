"""What measures: runs programs, callgrind, objdump, /proc, compilers' trees. It may
import model/, never render/."""
