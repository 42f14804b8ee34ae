# graph_scc: strongly connected components (Tarjan's algorithm, iterative)
# of a random directed graph, then the longest path through the graph of
# components. Many small objects; node sets and node maps are objects keyed
# by objects. Prints one checksum line per round.

$seed = 42

def rand_below(m)
  $seed = $seed * 16807 % 2147483647
  $seed % m
end

class Node
  attr_reader :id, :succ

  def initialize(id)
    @id = id
    @succ = []
  end

  def add_edge(other)
    @succ << other
  end
end

class Stack
  attr_reader :n

  def initialize
    @items = []
    @n = 0
  end

  def push(v)
    @items << v
    @n += 1
  end

  def pop
    @n -= 1
    @items.pop
  end

  def top
    @items[-1]
  end
end

class NodeSet
  attr_reader :count

  def initialize
    @items = {}
    @count = 0
  end

  def add(k)
    unless @items.key?(k)
      @items[k] = true
      @count += 1
    end
  end

  def has(k)
    @items.key?(k)
  end

  def remove(k)
    if @items.key?(k)
      @items.delete(k)
      @count -= 1
    end
  end
end

class NodeMap
  def initialize
    @items = {}
  end

  def get(k)
    @items[k]
  end

  def set(k, v)
    @items[k] = v
  end

  def has(k)
    @items.key?(k)
  end
end

class Frame
  attr_reader :node
  attr_accessor :pos

  def initialize(node)
    @node = node
    @pos = 1
  end
end

class Component
  attr_reader :id, :out
  attr_accessor :size, :depth

  def initialize(id)
    @id = id
    @size = 0
    @succ = NodeSet.new
    @out = []
    @depth = 0
  end

  def add_successor(c)
    unless @succ.has(c)
      @succ.add(c)
      @out << c
      return true
    end
    false
  end
end

class Graph
  def initialize(n)
    @n = n
    @nodes = (1..n).map { |i| Node.new(i) }
    i = 1
    while i <= n
      v = @nodes[i - 1]
      rand_below(3).times { v.add_edge(@nodes[rand_below(n)]) }
      j = i + 1 + rand_below(5)
      v.add_edge(@nodes[j - 1]) if j <= n
      i += 1
    end
  end

  def components
    index = NodeMap.new
    low = NodeMap.new
    on_stack = NodeSet.new
    stack = Stack.new
    work = Stack.new
    comps = []
    comp_of = NodeMap.new
    counter = 0
    visit = lambda do |v|
      index.set(v, counter)
      low.set(v, counter)
      counter += 1
      stack.push(v)
      on_stack.add(v)
      work.push(Frame.new(v))
    end
    @nodes.each do |root|
      next if index.has(root)
      visit.call(root)
      while work.n > 0
        f = work.top
        v = f.node
        if f.pos <= v.succ.length
          w = v.succ[f.pos - 1]
          f.pos += 1
          if !index.has(w)
            visit.call(w)
          elsif on_stack.has(w)
            low.set(v, [low.get(v), index.get(w)].min)
          end
        else
          work.pop
          if low.get(v) == index.get(v)
            c = Component.new(comps.length + 1)
            loop do
              w = stack.pop
              on_stack.remove(w)
              c.size += 1
              comp_of.set(w, c)
              break if w.equal?(v)
            end
            comps << c
          end
          if work.n > 0
            p = work.top.node
            low.set(p, [low.get(p), low.get(v)].min)
          end
        end
      end
    end
    [comps, comp_of]
  end

  # Components come out of Tarjan's algorithm after every component they
  # reach, so one pass in that order finds each one's longest path.
  def condense(comps, comp_of)
    edges = 0
    longest = 0
    members = {}
    @nodes.each do |v|
      c = comp_of.get(v)
      (members[c.id] ||= []) << v
    end
    comps.each do |c|
      members[c.id].each do |v|
        v.succ.each do |w|
          d = comp_of.get(w)
          edges += 1 if !d.equal?(c) && c.add_successor(d)
        end
      end
      depth = 0
      c.out.each { |d| depth = d.depth if d.depth > depth }
      c.depth = depth + 1
      longest = c.depth if c.depth > longest
    end
    [edges, longest]
  end
end

n = ARGV[0] ? ARGV[0].to_i : 100000
(1..3).each do |round|
  g = Graph.new(n)
  comps, comp_of = g.components
  largest = 0
  weighted = 0
  comps.each do |c|
    largest = c.size if c.size > largest
    weighted = (weighted + c.id * c.size) % 1000000007
  end
  edges, longest = g.condense(comps, comp_of)
  puts format("round %d: %d components, largest %d, %d edges between them, longest path %d, checksum %d",
              round, comps.length, largest, edges, longest, weighted)
end
