# tokenizer: scans a generated source text of 1 MB into identifiers,
# keywords, numbers, strings and operators, reading it one character at a
# time with s[i] and s.getbyte(i). Prints token counts and checksums.

$seed = 42

def rand_below(m)
  $seed = $seed * 16807 % 2147483647
  $seed % m
end

KEYWORDS = %w[if then else end while do local function return for].freeze
OPERATORS = ["+", "-", "*", "/", "(", ")", "{", "}", ",", ".", "=", "==", "<=", ">=", "~=", ".."].freeze
LETTERS = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ"

def make_text(size)
  parts = []
  len = 0
  while len < size
    r = rand_below(10)
    if r < 4
      k = 1 + rand_below(8)
      piece = (1..k).map { LETTERS[rand_below(LETTERS.length)] }.join
    elsif r == 4
      piece = KEYWORDS[rand_below(KEYWORDS.length)]
    elsif r < 7
      piece = rand_below(100000).to_s
    elsif r == 7
      piece = '"' + "s" * rand_below(12) + '"'
    else
      piece = OPERATORS[rand_below(OPERATORS.length)]
    end
    piece = rand_below(8) == 0 ? piece + "\n" : piece + " "
    parts << piece
    len += piece.length
  end
  parts.join
end

IS_KEYWORD = KEYWORDS.to_h { |k| [k, true] }
IS_TWO_CHAR_OP = { "==" => true, "<=" => true, ">=" => true, "~=" => true, ".." => true }.freeze
BYTE_0 = "0".ord
BYTE_9 = "9".ord

def word_byte?(b)
  (b >= 97 && b <= 122) || (b >= 65 && b <= 90) || b == 95 || (b >= BYTE_0 && b <= BYTE_9)
end

def tokenize(s)
  counts = { ident: 0, keyword: 0, number: 0, string: 0, op: 0, line: 1 }
  names = {}
  distinct = 0
  ident_hash = 0
  number_sum = 0
  i = 0
  n = s.length
  while i < n
    c = s[i]
    b = s.getbyte(i)
    if c == " "
      i += 1
    elsif c == "\n"
      counts[:line] += 1
      i += 1
    elsif b >= BYTE_0 && b <= BYTE_9
      j = i + 1
      j += 1 while j < n && s.getbyte(j) >= BYTE_0 && s.getbyte(j) <= BYTE_9
      number_sum = (number_sum + s[i...j].to_i) % 1000000007
      counts[:number] += 1
      i = j
    elsif word_byte?(b)
      j = i + 1
      j += 1 while j < n && word_byte?(s.getbyte(j))
      word = s[i...j]
      if IS_KEYWORD[word]
        counts[:keyword] += 1
      else
        counts[:ident] += 1
        unless names[word]
          names[word] = true
          distinct += 1
        end
        ident_hash = (ident_hash * 31 + word.length) % 1000000007
      end
      i = j
    elsif c == '"'
      j = i + 1
      j += 1 while s[j] != '"'
      counts[:string] += 1
      i = j + 1
    elsif IS_TWO_CHAR_OP[s[i, 2]]
      counts[:op] += 1
      i += 2
    else
      counts[:op] += 1
      i += 1
    end
  end
  format("%d lines, %d identifiers (%d distinct), %d keywords, %d numbers, %d strings, %d operators, checksums %d %d",
         counts[:line], counts[:ident], distinct, counts[:keyword], counts[:number], counts[:string],
         counts[:op], ident_hash, number_sum)
end

size = ARGV[0] ? ARGV[0].to_i : 1048576
text = make_text(size)
puts format("%d bytes", text.length)
(1..5).each { |pass| puts format("pass %d: %s", pass, tokenize(text)) }
