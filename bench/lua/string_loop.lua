local i, k, s = 0, 0, ""
while i < 1000000 do
  s = s .. "x"
  k = k + 1
  if k == 200 then
    s = ""
    k = 0
  end
  i = i + 1
end
