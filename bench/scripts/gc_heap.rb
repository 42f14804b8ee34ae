# gc_heap: keeps a large live heap of small records (each with a string and
# a small array of its own) and replaces random records one by one, so that
# the collector must trace the whole live heap again and again while garbage
# streams through it. Prints a checksum of the heap.

$seed = 42

def rand_below(m)
  $seed = $seed * 16807 % 2147483647
  $seed % m
end

class Record
  attr_reader :id, :weight

  def initialize(id, weight)
    @id = id
    @weight = weight
    @label = "record " + id.to_s
    @pair = [id % 97, weight % 89]
  end

  def score
    @pair[0] * 100 + @pair[1] + @label.length
  end
end

live_count = ARGV[0] ? ARGV[0].to_i : 270000
steps = live_count * 2
live = Array.new(live_count + 1)
i = 1
while i <= live_count
  live[i] = Record.new(i, rand_below(1000))
  i += 1
end
next_id = live_count
churn = 0
steps.times do
  slot = 1 + rand_below(live_count)
  old = live[slot]
  next_id += 1
  live[slot] = Record.new(next_id, (old.weight * 7 + old.score) % 1000)
  churn = (churn + old.score) % 1000000007
end
total = 0
i = 1
while i <= live_count
  total = (total + live[i].score * (i % 13 + 1) + live[i].weight) % 1000000007
  i += 1
end
puts format("%d records, %d made, checksums %d %d", live_count, next_id, total, churn)
