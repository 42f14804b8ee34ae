# gc_heap: keeps a large live heap of small records (each with a string and
# a small array of its own) and replaces random records one by one, so that
# the collector must deal with the whole live heap while garbage streams
# through it. Prints a checksum of the heap.
import sys

seed = 42


def rand(m):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % m


class Record:
    def __init__(self, id, weight):
        self.id = id
        self.weight = weight
        self.label = "record " + str(id)
        self.pair = [id % 97, weight % 89]

    def score(self):
        return self.pair[0] * 100 + self.pair[1] + len(self.label)


def main():
    live_count = int(sys.argv[1]) if len(sys.argv) > 1 else 270000
    steps = live_count * 2
    live = [None] * (live_count + 1)
    for i in range(1, live_count + 1):
        live[i] = Record(i, rand(1000))
    next_id = live_count
    churn = 0
    for _ in range(steps):
        slot = 1 + rand(live_count)
        old = live[slot]
        next_id += 1
        live[slot] = Record(next_id, (old.weight * 7 + old.score()) % 1000)
        churn = (churn + old.score()) % 1000000007
    total = 0
    for i in range(1, live_count + 1):
        total = (total + live[i].score() * (i % 13 + 1) + live[i].weight) % 1000000007
    print("%d records, %d made, checksums %d %d" % (live_count, next_id, total, churn))


main()
