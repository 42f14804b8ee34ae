# graph_scc: strongly connected components (Tarjan's algorithm, iterative)
# of a random directed graph, then the longest path through the graph of
# components. Many small objects; node sets and node maps are objects keyed
# by objects. Prints one checksum line per round.
import sys

seed = 42


def rand(m):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % m


class Node:
    def __init__(self, id):
        self.id = id
        self.succ = []

    def add_edge(self, other):
        self.succ.append(other)


class Stack:
    def __init__(self):
        self.items = []
        self.n = 0

    def push(self, v):
        self.items.append(v)
        self.n += 1

    def pop(self):
        self.n -= 1
        return self.items.pop()

    def top(self):
        return self.items[-1]


class Set:
    def __init__(self):
        self.items = {}
        self.count = 0

    def add(self, k):
        if k not in self.items:
            self.items[k] = True
            self.count += 1

    def has(self, k):
        return k in self.items

    def remove(self, k):
        if k in self.items:
            del self.items[k]
            self.count -= 1


class Map:
    def __init__(self):
        self.items = {}

    def get(self, k):
        return self.items.get(k)

    def set(self, k, v):
        self.items[k] = v

    def has(self, k):
        return k in self.items


class Frame:
    def __init__(self, node):
        self.node = node
        self.pos = 1


class Component:
    def __init__(self, id):
        self.id = id
        self.size = 0
        self.succ = Set()
        self.out = []
        self.depth = 0

    def add_successor(self, c):
        if not self.succ.has(c):
            self.succ.add(c)
            self.out.append(c)
            return True
        return False


class Graph:
    def __init__(self, n):
        self.n = n
        self.nodes = [Node(i) for i in range(1, n + 1)]
        nodes = self.nodes
        for i in range(1, n + 1):
            v = nodes[i - 1]
            for _ in range(rand(3)):
                v.add_edge(nodes[rand(n)])
            j = i + 1 + rand(5)
            if j <= n:
                v.add_edge(nodes[j - 1])

    def components(self):
        index, low = Map(), Map()
        on_stack = Set()
        stack, work = Stack(), Stack()
        comps, comp_of = [], Map()
        counter = 0

        def visit(v):
            nonlocal counter
            index.set(v, counter)
            low.set(v, counter)
            counter += 1
            stack.push(v)
            on_stack.add(v)
            work.push(Frame(v))

        for root in self.nodes:
            if not index.has(root):
                visit(root)
                while work.n > 0:
                    f = work.top()
                    v = f.node
                    if f.pos <= len(v.succ):
                        w = v.succ[f.pos - 1]
                        f.pos += 1
                        if not index.has(w):
                            visit(w)
                        elif on_stack.has(w):
                            low.set(v, min(low.get(v), index.get(w)))
                    else:
                        work.pop()
                        if low.get(v) == index.get(v):
                            c = Component(len(comps) + 1)
                            while True:
                                w = stack.pop()
                                on_stack.remove(w)
                                c.size += 1
                                comp_of.set(w, c)
                                if w is v:
                                    break
                            comps.append(c)
                        if work.n > 0:
                            p = work.top().node
                            low.set(p, min(low.get(p), low.get(v)))
        return comps, comp_of

    # Components come out of Tarjan's algorithm after every component they
    # reach, so one pass in that order finds each one's longest path.
    def condense(self, comps, comp_of):
        edges, longest = 0, 0
        members = {}
        for v in self.nodes:
            c = comp_of.get(v)
            lst = members.get(c.id)
            if lst is None:
                lst = []
                members[c.id] = lst
            lst.append(v)
        for c in comps:
            for v in members[c.id]:
                for w in v.succ:
                    d = comp_of.get(w)
                    if d is not c and c.add_successor(d):
                        edges += 1
            depth = 0
            for d in c.out:
                if d.depth > depth:
                    depth = d.depth
            c.depth = depth + 1
            if c.depth > longest:
                longest = c.depth
        return edges, longest


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    for rnd in range(1, 4):
        g = Graph(n)
        comps, comp_of = g.components()
        largest, weighted = 0, 0
        for c in comps:
            if c.size > largest:
                largest = c.size
            weighted = (weighted + c.id * c.size) % 1000000007
        edges, longest = g.condense(comps, comp_of)
        print("round %d: %d components, largest %d, %d edges between them, longest path %d, checksum %d"
              % (rnd, len(comps), largest, edges, longest, weighted))


main()
