import sys,subprocess
files=subprocess.check_output(['git','diff','--name-only','--diff-filter=U'],text=True).split()
for f in files:
    s=open(f).read().split('\n')
    i=0
    while i<len(s):
        if s[i].startswith('<<<<<<< '):
            j=i
            while not s[j].startswith('>>>>>>> '): j+=1
            block=s[i:j+1]
            print(f"=== {f}:{i+1} ({len(block)} lines)")
            for l in block[:60]: print("  "+l[:150])
            i=j
        i+=1
