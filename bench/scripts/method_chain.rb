# method_chain: method calls through class hierarchies of depth 1, 2 and 3
# (the method is defined in the base class). Prints one checksum per depth;
# per-depth timings go to standard error.

class Base
  def initialize(v)
    @v = v
    @w = 1
  end

  def get
    @v
  end

  def step(k)
    @w = (@w + k) % 1000003
    @w
  end
end

class Mid < Base
end

class Leaf < Mid
end

def run(o, n)
  acc = 0
  i = 1
  while i <= n
    acc = acc + o.get + o.step(i)
    i += 1
  end
  acc % 1000000007
end

n = ARGV[0] ? ARGV[0].to_i : 3000000
classes = [Base, Mid, Leaf]
(1..3).each do |depth|
  o = classes[depth - 1].new(depth * 7)
  t0 = Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID)
  s = run(o, n)
  dt = Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID) - t0
  puts format("depth %d: %d", depth, s)
  $stderr.write(format("depth %d: %.1f ns per call\n", depth, dt * 1e9 / (2 * n)))
end
