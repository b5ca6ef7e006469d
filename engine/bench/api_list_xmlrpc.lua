-- wrk script: the XML-RPC call supervisor.getAllProcessInfo, as supervisorctl status sends it.
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml"
wrk.body = '<?xml version="1.0"?><methodCall><methodName>supervisor.getAllProcessInfo</methodName>' ..
           '<params></params></methodCall>'
