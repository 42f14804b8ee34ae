# method_chain: method calls through class hierarchies of depth 1, 2 and 3
# (the method is defined in the base class). Prints one checksum per depth;
# per-depth timings go to standard error.
import sys
import time


class Base:
    def __init__(self, v):
        self.v = v
        self.w = 1

    def get(self):
        return self.v

    def step(self, k):
        self.w = (self.w + k) % 1000003
        return self.w


class Mid(Base):
    pass


class Leaf(Mid):
    pass


def run(o, n):
    acc = 0
    for i in range(1, n + 1):
        acc = acc + o.get() + o.step(i)
    return acc % 1000000007


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 3000000
    classes = [Base, Mid, Leaf]
    for depth in range(1, 4):
        o = classes[depth - 1](depth * 7)
        t0 = time.process_time()
        s = run(o, n)
        dt = time.process_time() - t0
        print("depth %d: %d" % (depth, s))
        sys.stderr.write("depth %d: %.1f ns per call\n" % (depth, dt * 1e9 / (2 * n)))


main()
